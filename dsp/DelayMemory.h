#pragma once

// The network's delay memory: one ring of 16384 cells (see CellFormat.h) shared by
// all its lines, addressed from a cursor that moves down one cell per frame.
//
// The ring is kept as a window sliding down a longer array, so that the cells of a
// chunk's frames never wrap: logical cell j is cells[cursor + j], a step down brings
// the top cell along, and the window moves back to the top of the array when the
// cursor would leave it.

#include "dsp/BlockKernels.h"
#include "dsp/CellFormat.h"
#include "dsp/ReverbMath.h"
#include "dsp/StereoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelvo::dsp
{

// A chunk's frames in the memory's order. The cursor moves down, so of a chunk's
// frames the newest addresses its cells lowest: passes over a chunk keep their values
// in memory order (index 0 the newest frame), while the chunk comes in and goes out
// in time order (index 0 the oldest), the same frames read backwards.
struct ChunkOrder
{
    int count;

    // The memory index of the frame at a time index.
    constexpr int memoryIndexOf (int timeIndex) const { return count - 1 - timeIndex; }
};

class DelayMemory
{
public:
    static constexpr int size = 16384;
    static constexpr int vectorOverhang = 16; // cells a vector may read past a line's last tap

    void clear()
    {
        cells.fill (0);
        cursor = slideRoom;
    }

    // One frame: the cursor moves down a cell.
    void stepCursor() { advance (1); }

    // A chunk of count frames at once: the cursor moves down count cells. Returns
    // the index of the chunk's newest frame; frame r of the chunk (0 the newest)
    // addresses its cells from that index plus r.
    int advance (int count)
    {
        if (cursor < count)
            slideUp();
        cursor -= count;
        wrapNewestCells (count);
        return cursor;
    }

    // By offset from the cursor, round the ring.
    float readTap (int offset) const { return readCell (cursor + (offset & mask)); }
    void writeTap (int offset, float value) { writeCell (cursor + (offset & mask), value); }
    float readTapInterpolated (int offset, float position) const
    {
        return interpolateAt (position, [this, offset] (int k) { return readTap (offset + k); });
    }

    // By index into the window: a frame's index plus an offset within the ring.
    float readCell (int index) const
    {
        return static_cast<float> (cells[static_cast<std::size_t> (index)]) * cell::step;
    }
    void writeCell (int index, float value)
    {
        // Converting a NaN to an integer is undefined: it is stored as silence. The
        // clip is written so that it needs no branch.
        float scaled = value * cell::scale;
        scaled = std::isnan (scaled) ? 0.0f : scaled;
        scaled = std::min (std::max (scaled, cell::lowest), cell::highest);
        cells[static_cast<std::size_t> (index)] = static_cast<std::int16_t> (scaled);
    }
    float readCellInterpolated (int index, float position) const
    {
        return interpolateAt (position, [this, index] (int k) { return readCell (index + k); });
    }
    bool holdsOnlyZeros() const;
    const std::int16_t* cellsFrom (int index) const { return cells.data() + index; }

    // count frames of the line whose head is at index, for the kernels.
    kernels::LineRun lineRun (int index, int tap, int count) { return { cells.data() + index, tap, count }; }

private:
    static constexpr int mask = size - 1;
    static constexpr int slideRoom = 4096;
    static_assert (slideRoom >= chunkFrames, "a chunk's steps of the cursor fit in the room above the window");
    static_assert (vectorOverhang >= kernels::widestVector, "a vector may read a whole vector past a line's last tap");

    void slideUp();

    // The ring's wrap: the cells the cursor has just moved onto hold what the top of
    // the window held.
    void wrapNewestCells (int count) { std::copy_n (cells.begin() + cursor + size, count, cells.begin() + cursor); }

    std::array<std::int16_t, slideRoom + size + vectorOverhang> cells {};
    int cursor = slideRoom;
};

} // namespace kelvo::dsp
