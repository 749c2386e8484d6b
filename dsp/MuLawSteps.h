#pragma once

// 8-bit mu-law (mu = 255, 127 steps per polarity), compressing half: the signed step
// -127 to 127 of a sample clamped to [-1, 1], as a whole float (a NaN stays NaN, and
// a step of 0 keeps the input's sign).

#include <array>
#include <cstdint>

namespace kelvo::dsp
{

// By the formula: round (127 log1p (255 |x|) / log1p (255)), signed.
float muLawStepByFormula (float x) noexcept;

// The same step without a logarithm: the formula rises with |x|, so the step is the
// number of thresholds at or below |x|, the thresholds found once from the formula.
// An exhaustive test checks the two agree on every float.
float muLawStep (float x) noexcept;

// The thresholds muLawStep searches, as plain data for code that finds steps its own
// way. Positive floats order as their bits do: the bits m of a clamped magnitude fall
// in bucket m >> bucketShift, and the step is the bucket's firstStep, raised by one
// while m reaches atLeast[step + 1], at most refinements times.
struct MuLawThresholds
{
    static constexpr int topStep = 127;
    static constexpr std::uint32_t oneBits = 0x3f800000u; // 1.0f
    static constexpr int bucketShift = 19;                // a bucket per sixteenth of an octave
    static constexpr int bucketCount = (oneBits >> bucketShift) + 1;
    static constexpr int refinements = 2; // thresholds a bucket may hold

    // atLeast[s]: the bits of the smallest |x| whose step is s or more (s = 1 to 127);
    // past the last, a bound no magnitude reaches.
    std::array<std::uint32_t, topStep + 2> atLeast {};
    // The step of the smallest magnitude in each bucket.
    std::array<std::uint8_t, bucketCount> firstStep {};
};

// The thresholds muLawStep uses; ready once static initialisation is over.
const MuLawThresholds& muLawThresholds() noexcept;

} // namespace kelvo::dsp
