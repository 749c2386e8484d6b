/*
 * Sums stereo frames to mono and removes the low end with y = c (y' + x - x'), where x' and y' are
 * the previous input and output. Single frames and chunks run this recursion on the same two state
 * members, so either kind of call can continue the other's signal.
 */
#include "dsp/LowCut.h"

#include "dsp/ReverbMath.h"

namespace kelvo::dsp
{

namespace
{
// Only a sum of two huge samples overflows; it enters as silence.
float monoSum (float left, float right)
{
    return finiteOrZero ((right + left) * 0.5f);
}
} // namespace

void LowCut::setCorner (float hz, double sampleRate)
{
    const float rc = 1.0f / (hz * twoPi);
    const float dt = static_cast<float> (1.0 / sampleRate);
    // Between 0 and 1 for positive arguments, and nearer 1 the lower the corner: 100 Hz at 48000
    // gives about 0.987.
    highPassCoeff = rc / (dt + rc);
}

void LowCut::reset()
{
    highPassPrevIn = highPassOut = 0.0f;
}

float LowCut::process (StereoFrame in)
{
    return highPass (monoSum (in.left, in.right));
}

float LowCut::highPass (float x)
{
    // The guard only acts where the recursion would overflow, so finite signals
    // pass exactly as computed.
    const float y = finiteOrZero (highPassCoeff * (highPassOut + x - highPassPrevIn));
    highPassPrevIn = x;
    highPassOut = y;
    return y;
}

void LowCut::processChunk (const float* left, const float* right, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        mono[static_cast<size_t> (i)] = monoSum (left[i], right[i]);

    const float c = highPassCoeff;
    // The pair is previous input, then previous output; the starting value, the lambda and the
    // write-back below must agree on that order.
    const auto state = runGuardedRecursion ({ highPassPrevIn, highPassOut }, count,
                                            [&] (StatePair s, int i, auto guard) -> StatePair
                                            {
                                                const float x = mono[static_cast<size_t> (i)];
                                                out[i] = guard (c * (s[1] + x - s[0]));
                                                return { x, out[i] };
                                            });
    highPassPrevIn = state[0];
    highPassOut = state[1];
}

} // namespace kelvo::dsp
