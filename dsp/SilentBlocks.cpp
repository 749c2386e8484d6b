// Silent blocks at the engine's fixed point. With silence going in, the rings fill
// with silence, the input low-cut comes to rest and the tank's cells decay to 0; the
// tank low-passes then either reach 0 or, with denormals flushed, stop at a tiny
// value their step leaves unchanged. From there a silent frame changes nothing but
// the oscillators' phases and the hold's countdown, and every frame's wet pair is
// the same: skipping the work and writing the mix of that pair gives the same
// samples as processing. The chorus's write position takes part in its arithmetic
// and moves on as processing would move it; the predelay's and the memory's only
// index silence, so they stay where they are.

#include "dsp/VaporaReverb.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace kelvo::dsp
{

namespace
{
using libm_detail::bitsOf;

bool sameBits (StereoFrame a, StereoFrame b) noexcept
{
    return bitsOf (a.left) == bitsOf (b.left) && bitsOf (a.right) == bitsOf (b.right);
}

constexpr std::uint32_t signBit = 0x80000000u;

// The bits of count frames or-ed together, bitsAt (i) being frame i's, up to the
// first group of frames with sound: the result has a bit besides the sign bit set
// when there is sound, and only the sign bit when the zeros include a negative one.
// A group at a time, without a branch inside, so the test runs on vectors; most
// blocks that are not silent end it in the first group.
template <int group, typename BitsAt>
std::uint32_t bitsUpToSound (int count, BitsAt bitsAt)
{
    const auto orOf = [&bitsAt] (int from, int to)
    {
        std::uint32_t bits = 0;
        for (int i = from; i < to; ++i)
            bits |= bitsAt (i);
        return bits;
    };
    std::uint32_t bits = 0;
    int i = 0;
    for (; i + group <= count; i += group)
        if (((bits |= orOf (i, i + group)) & ~signBit) != 0)
            return bits;
    return bits | orOf (i, count);
}

// A silent sample's output at the fixed point: the one for its sign, picked by a
// mask made of its sign bit.
float outputForZero (float in, float forPositive, float forNegative) noexcept
{
    const std::uint32_t negative = static_cast<std::uint32_t> (static_cast<std::int32_t> (bitsOf (in)) >> 31);
    const std::uint32_t p = bitsOf (forPositive);
    return libm_detail::fromBits (p ^ ((p ^ bitsOf (forNegative)) & negative));
}
} // namespace

bool VaporaReverb::isSilent (const StereoFrame* frames, int count)
{
    const auto bits =
        bitsUpToSound<16> (count, [frames] (int i) { return bitsOf (frames[i].left) | bitsOf (frames[i].right); });
    return (bits & ~signBit) == 0;
}

void VaporaReverb::watchForFixedPoint (bool silentInput, int count)
{
    if (! silentInput)
    {
        silence.quietFrames = 0;
        silence.fixedAtLastBlockEnd = false;
        return;
    }
    silence.quietFrames = std::min (silence.quietFrames, INT_MAX - count) + count;

    // A block that began and ended at the fixed point ran through it frame by frame,
    // so its last shaped pair is every frame's; the hold must hold that pair too.
    const bool fixed = atSilentFixedPoint();
    const StereoFrame damp = network.dampStates();
    if (fixed && silence.fixedAtLastBlockEnd && sameBits (damp, silence.lastDamp) &&
        sameBits (shaping.hold().held(), shaping.lastShaped()))
    {
        const auto mixSilent = [this] (float in, StereoFrame wet) {
            return StereoFrame { softSaturate (mixed (in, wet.left)), softSaturate (mixed (in, wet.right)) };
        };
        silence.outputForPositiveZero = mixSilent (0.0f, shaping.lastShaped());
        silence.outputForNegativeZero = mixSilent (-0.0f, shaping.lastShaped());
        silence.engaged = true;
    }
    silence.fixedAtLastBlockEnd = fixed;
    silence.lastDamp = damp;
}

bool VaporaReverb::atSilentFixedPoint() const
{
    // The rings hold only silence once silence has gone through both of them.
    const auto ringFrames = predelay.ringSize() + inputChorus.line().size();
    if (static_cast<std::size_t> (silence.quietFrames) < ringFrames || freezeInjectCounter != 0 || ! lowCut.atRest())
        return false;

    return network.atRest (networkControls);
}

void VaporaReverb::moveThroughSilence (int count)
{
    network.skipSilence (count, networkControls);
    inputChorus.skipSilence (count, chorusControls);
    shaping.skipSilence (count, quality);
}

void VaporaReverb::skipSilentBlock (StereoFrame* frames, int count)
{
    moveThroughSilence (count);
    const StereoFrame positive = silence.outputForPositiveZero;
    const StereoFrame negative = silence.outputForNegativeZero;
    for (int i = 0; i < count; ++i)
        frames[i] = { outputForZero (frames[i].left, positive.left, negative.left),
                      outputForZero (frames[i].right, positive.right, negative.right) };
}

bool VaporaReverb::skipSilentChannels (float* left, float* right, int count)
{
    if (! silence.engaged || left == nullptr || right == nullptr || count <= 0)
        return false;

    // A channel at a time, so that each loop runs on vectors (a group of 16 samples
    // would be unrolled into single ones instead).
    const auto bitsOfChannel = [count] (const float* samples)
    { return bitsUpToSound<64> (count, [samples] (int i) { return bitsOf (samples[i]); }); };
    const std::uint32_t leftBits = bitsOfChannel (left);
    if ((leftBits & ~signBit) != 0)
        return false;
    const std::uint32_t rightBits = bitsOfChannel (right);
    if ((rightBits & ~signBit) != 0)
        return false;

    moveThroughSilence (count);

    // A channel of positive zeros (a host's silence) whose output is a positive zero
    // already holds it.
    const auto writeOutput = [count] (float* samples, bool anyNegative, float forPositive, float forNegative)
    {
        if (! anyNegative && bitsOf (forPositive) == 0)
            return;
        if (! anyNegative || bitsOf (forPositive) == bitsOf (forNegative))
            std::fill_n (samples, count, forPositive);
        else
            for (int i = 0; i < count; ++i)
                samples[i] = outputForZero (samples[i], forPositive, forNegative);
    };
    const StereoFrame positive = silence.outputForPositiveZero;
    const StereoFrame negative = silence.outputForNegativeZero;
    writeOutput (left, leftBits != 0, positive.left, negative.left);
    writeOutput (right, rightBits != 0, positive.right, negative.right);
    return true;
}

} // namespace kelvo::dsp
