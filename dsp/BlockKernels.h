#pragma once

// The engine's stages that work on whole arrays of samples, several samples per
// instruction where the processor allows. Every set gives the same values, bit for
// bit, as the scalar stages in ReverbMath.h, the quality shaping and the network, and
// the same sines and cosines as the C library.

#include "dsp/MuLawSteps.h"

#include <cstdint>

namespace kelvo::dsp::kernels
{

// A drive into tanh, a make-down and a grid: tanh (drive x) / makeDown, rounded to
// a multiple of 1 / steps, halves away from zero.
struct DriveShape
{
    float drive = 1.0f;
    float makeDown = 1.0f;
    float steps = 1.0f;
};

// The same for one value, as the scalar stage computes it.
float driveAndQuantise (float x, DriveShape shape) noexcept;

// The cassette character of one value, as the quality shaping computes it: its
// mu-law step (MuLawSteps.h), expanded, then driven and quantised.
float cassette (float x) noexcept;

// The cassette's outputs as plain data for the lanes, which look up the step in
// muLawThresholds' buckets, then its output here.
struct CassetteTables
{
    float output[256]; // steps +0 to +127, then -0 to -127
};

// Built at start-up, by the scalar code.
const CassetteTables& cassetteTables() noexcept;

// The most lanes any set has (AVX-512).
inline constexpr int widestVector = 16;

// A run of count frames of one line of the delay memory, in memory order: frame r
// (0 the newest) has its head at head[r] and its tap at head[r + tap]. A cell holds
// a signed 16-bit value with 12 fractional bits. The frames are worked out oldest
// first, so a tap reads what the line stored tap frames earlier. The tap must be at
// least 16, the widest vector. Cells and value arrays are used up to a whole number
// of vectors of 16 past the run: such values are read and written but not used, such
// cells read but left as they are.
struct LineRun
{
    std::int16_t* head;
    int tap;
    int count;
};

// One implementation of every kernel.
struct KernelSet
{
    const char* name;

    // Each rewrites count values in place.
    void (*tanh) (float* values, int count);
    void (*softSaturate) (float* values, int count);                       // 0 for a non-finite value
    void (*driveAndQuantise) (float* values, int count, DriveShape shape); // 0 for a non-finite result
    void (*cassette) (float* values, int count);                           // 0 for a non-finite result
    void (*sin) (float* values, int count);                                // the C library's sinf
    void (*cos) (float* values, int count);                                // and cosf, bit for bit

    // All-passes along a line, in[r] to out[r] per frame (the same array is allowed).
    // Positive: v = delayed g + in, out = delayed - g v. Negative: v = in - g delayed,
    // out = delayed + g v. Either stores v at the head.
    void (*allpassPositive) (LineRun line, float g, const float* in, float* out);
    void (*allpassNegative) (LineRun line, float g, const float* in, float* out);

    // Stores values[r] at the head of each frame (the tap is not used).
    void (*storeLine) (LineRun line, const float* values);

    // One channel (0 left, 1 right) of a ring of frames of two floats, read at count
    // fractional positions, each in (-frames, frames): the position is brought into
    // [0, frames) by adding or taking away frames once, and the frame at its whole
    // part and the next one round the ring are blended by its fraction,
    // a + (b - a) f. The taps replace the positions.
    void (*ringTaps) (const float* ring, int frames, int channel, float* positions, int count);

    // A line read at fractional positions, frame by frame in memory order: out[r]
    // blends a and b by the position's fraction, a + (b - a) f, where k is the whole
    // part of positions[r] (at least 0), b the cell at head[r + k + 1] and a the one
    // at head[r + k], or atZero[r] where k is 0. Cells up to a whole vector of 16 past
    // the run may be read. The same array may serve as positions and out.
    void (*lineTaps) (const std::int16_t* head, const std::int16_t* atZero, const float* positions, float* out,
                      int count);
};

// The set this processor runs best, chosen on the first call.
const KernelSet& active() noexcept;

// One sample at a time: the reference every other set must equal.
const KernelSet& scalar() noexcept;

// Four lanes of SSE2, which every x86-64 processor has; null elsewhere.
const KernelSet* baseline() noexcept;

// Eight lanes of AVX2; null where the processor or the build lacks it.
const KernelSet* avx2() noexcept;

// Sixteen lanes of AVX-512 (F, VL, BW and DQ); null where the processor or the build lacks it.
const KernelSet* avx512() noexcept;

} // namespace kelvo::dsp::kernels
