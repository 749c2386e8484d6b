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
} // namespace

bool VaporaReverb::isSilent (const StereoFrame* frames, int count)
{
    // Zeros of either sign. A group of frames at a time, without a branch inside, so
    // the test runs on vectors; most blocks that are not silent end it in the first.
    constexpr int group = 16;
    const auto anySound = [frames] (int from, int to)
    {
        std::uint32_t bits = 0;
        for (int i = from; i < to; ++i)
            bits |= bitsOf (frames[i].left) | bitsOf (frames[i].right);
        return (bits & 0x7fffffffu) != 0;
    };
    int i = 0;
    for (; i + group <= count; i += group)
        if (anySound (i, i + group))
            return false;
    return ! anySound (i, count);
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

void VaporaReverb::skipSilentBlock (StereoFrame* frames, int count)
{
    network.skipSilence (count, networkControls);
    inputChorus.skipSilence (count, chorusControls);
    shaping.skipSilence (count, quality);

    // Each sample's sign picks its output, by a mask made of its sign bit.
    const auto pickBySign = [] (float in, float forPositive, float forNegative)
    {
        const std::uint32_t negative = static_cast<std::uint32_t> (static_cast<std::int32_t> (bitsOf (in)) >> 31);
        const std::uint32_t p = bitsOf (forPositive);
        return libm_detail::fromBits (p ^ ((p ^ bitsOf (forNegative)) & negative));
    };
    const StereoFrame positive = silence.outputForPositiveZero;
    const StereoFrame negative = silence.outputForNegativeZero;
    for (int i = 0; i < count; ++i)
        frames[i] = { pickBySign (frames[i].left, positive.left, negative.left),
                      pickBySign (frames[i].right, positive.right, negative.right) };
}

} // namespace kelvo::dsp
