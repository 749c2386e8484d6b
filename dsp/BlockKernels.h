#pragma once

// The engine's saturating stages over whole arrays of samples, several samples per
// instruction where the processor allows. Every set gives the same values, bit for
// bit, as the scalar stages in ReverbMath.h and the quality shaping.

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

// One implementation of every kernel. Each rewrites count values in place.
struct KernelSet
{
    const char* name;
    void (*tanh) (float* values, int count);
    void (*softSaturate) (float* values, int count);                       // 0 for a non-finite value
    void (*driveAndQuantise) (float* values, int count, DriveShape shape); // 0 for a non-finite result
};

// The set this processor runs best, chosen once when the program loads.
const KernelSet& active() noexcept;

// One sample at a time: the reference every other set must equal.
const KernelSet& scalar() noexcept;

// Four lanes of SSE2, which every x86-64 processor has; null elsewhere.
const KernelSet* baseline() noexcept;

// Eight lanes of AVX2; null where the processor or the build lacks it.
const KernelSet* avx2() noexcept;

} // namespace kelvo::dsp::kernels
