#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvo::dsp
{

// One stereo sample. A block is a contiguous array of frames, processed in place.
struct StereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};

inline bool isFinite (StereoFrame f) noexcept
{
    return std::isfinite (f.left) && std::isfinite (f.right);
}

// Stores count frames, given as two channel arrays, in ring from index at on, round
// the ring; returns the index after the last.
inline int storeRoundRing (std::vector<StereoFrame>& ring, int at, const float* left, const float* right, int count)
{
    const int n = static_cast<int> (ring.size());
    for (int done = 0; done < count;)
    {
        const int run = count - done < n - at ? count - done : n - at;
        for (int k = 0; k < run; ++k)
            ring[static_cast<std::size_t> (at + k)] = { left[done + k], right[done + k] };
        done += run;
        at = at + run == n ? 0 : at + run;
    }
    return at;
}

// Reads count frames from ring from index at on, round the ring, into two channel arrays.
inline void loadRoundRing (const std::vector<StereoFrame>& ring, int at, float* left, float* right, int count)
{
    const int n = static_cast<int> (ring.size());
    for (int i = 0; i < count; ++i)
    {
        const StereoFrame f = ring[static_cast<std::size_t> (at)];
        left[i] = f.left;
        right[i] = f.right;
        at = at + 1 == n ? 0 : at + 1;
    }
}

// process runs the stages as passes over chunks of at most this many frames; a
// chunk's values travel from one pass to the next in arrays of this length.
inline constexpr int chunkFrames = 256;
using ChunkArray = std::array<float, chunkFrames>;

} // namespace kelvo::dsp
