#pragma once

// 8-bit mu-law, compressing half: the signed step -127 to 127 of a sample clamped
// to [-1, 1], as a whole float (a NaN stays NaN, and a step of 0 keeps the input's
// sign). The expanding half is the quality shaping's.

#include <array>
#include <cstdint>

namespace kelvo::dsp
{

// The law's constants, for both halves.
namespace muLaw
{
inline constexpr float mu = 255.0f;      // compression
inline constexpr float bits = 8.0f;      // 2^bits = 1 + mu, so expanding takes a power of two
inline constexpr float topStep = 127.0f; // steps per polarity
static_assert (static_cast<int> (mu) + 1 == 1 << static_cast<int> (bits), "2^bits is 1 + mu");
} // namespace muLaw

// By the formula: round (127 log1p (255 |x|) / log1p (255)), signed.
float muLawStepByFormula (float x) noexcept;

// The same step without a logarithm: the formula rises with |x|, so the step is the
// number of thresholds at or below |x|, the thresholds found once from the formula.
// An exhaustive test checks the two agree on every float.
float muLawStep (float x) noexcept;

// The thresholds, and the step function they give as a table of buckets, for
// muLawStep and for the kernels. Positive floats order as their bits do: the bits m
// of a clamped magnitude pick the bucket m >> bucketShift, which holds at most one
// threshold (they lie more than 2^bucketShift apart, as the exhaustive test shows).
// Its entry is the step at the bucket's start, shifted up by stepShift, and the
// threshold's offset in the bucket (or 2^bucketShift, which no offset reaches): the
// step is the entry's step, one more from that offset on.
struct MuLawThresholds
{
    static constexpr int topStep = static_cast<int> (muLaw::topStep);
    static constexpr std::uint32_t oneBits = 0x3f800000u; // 1.0f
    static constexpr int bucketShift = 18;
    static constexpr int bucketCount = (oneBits >> bucketShift) + 1;
    static constexpr int stepShift = 20;

    // atLeast[s]: the bits of the smallest |x| whose step is s or more (s = 1 to 127);
    // past the last, a bound no magnitude reaches.
    std::array<std::uint32_t, topStep + 2> atLeast {};
    std::array<std::int32_t, bucketCount> bucket {};

    // The step of a clamped magnitude's bits m.
    int step (std::uint32_t m) const noexcept
    {
        const std::int32_t entry = bucket[m >> bucketShift];
        const auto offset = static_cast<std::int32_t> (m & ((1u << bucketShift) - 1));
        return (entry >> stepShift) + (offset >= (entry & ((1 << stepShift) - 1)) ? 1 : 0);
    }
};

// The thresholds muLawStep uses; ready once static initialisation is over.
const MuLawThresholds& muLawThresholds() noexcept;

} // namespace kelvo::dsp
