#include "dsp/InputChorus.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace kelvo::dsp
{

namespace
{
constexpr double ringSeconds = 0.06;
constexpr float bypassThreshold = 0.0001f;
constexpr float rateBaseHz = 0.22f, rateModHz = 1.05f;
constexpr float centreDelayMs = 7.2f;
constexpr float swingBaseMs = 1.2f, swingModMs = 5.8f;
constexpr float mixBase = 0.08f, mixMod = 0.42f, mixMax = 0.5f;
constexpr float levelDrop = 0.08f; // gain lost at full modulation

// Linear interpolation between frame i and the newer frame after it, round the ring.
template <typename Member>
float readChorusTap (const std::vector<StereoFrame>& line, float position, Member member)
{
    const int n = static_cast<int> (line.size());
    const int i = truncToInt (position);
    const float a = line[static_cast<size_t> (i)].*member;
    const float b = line[static_cast<size_t> (i + 1 == n ? 0 : i + 1)].*member;
    return blend (a, b, position - static_cast<float> (i));
}

// Brings a read position into [0, n).
float wrapPosition (float e, float n)
{
    while (e < 0.0f)
        e += n;
    while (e >= n)
        e -= n;
    return e;
}
} // namespace

InputChorus::Controls InputChorus::controlsFor (float modAmount, double sampleRate)
{
    Controls controls;
    controls.active = modAmount > bypassThreshold;
    // Numerator in single precision, the division in double, rounded once.
    controls.phaseIncrement = static_cast<float> ((rateModHz * modAmount + rateBaseHz) / sampleRate);
    controls.swingMs = swingModMs * modAmount + swingBaseMs;
    controls.sampleRate = static_cast<float> (sampleRate);
    controls.mix = clamp (mixMod * modAmount + mixBase, 0.0f, mixMax);
    controls.gain = 1.0f - levelDrop * modAmount;
    return controls;
}

void InputChorus::prepare (double sampleRate)
{
    const int frames = truncToInt (sampleRate * ringSeconds);
    chorusLine.assign (static_cast<size_t> (frames >= 5 ? frames + 4 : 8), StereoFrame {});
    chorusWriteIndex = 0;
    chorusLfoPhase = 0.0f;
}

StereoFrame InputChorus::process (StereoFrame in, const Controls& controls, const kernels::KernelSet& kernels)
{
    processChunk (&in.left, &in.right, 1, controls, kernels);
    return in;
}

void InputChorus::processChunk (float* left, float* right, int count, const Controls& controls,
                                const kernels::KernelSet& kernels)
{
    if (chorusLine.empty())
        return;

    if (! controls.active)
    {
        // Bypassed: record, pass the frames through, leave the oscillator where it is.
        record (left, right, count);
        return;
    }

    fillSines (count, controls.phaseIncrement, kernels);
    const float longestDelay = (controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f;
    if (static_cast<float> (count) + longestDelay + 2.0f < static_cast<float> (chorusLine.size()))
        chorusChunk (left, right, count, controls, kernels);
    else
        chorusFrames (left, right, count, controls);

    // The saturators of different frames are independent.
    kernels.softSaturate (left, count);
    kernels.softSaturate (right, count);
}

void InputChorus::chorusChunk (float* left, float* right, int count, const Controls& controls,
                               const kernels::KernelSet& kernels)
{
    // No frame of the chunk reads a slot that a later frame of it stores (the ring is
    // longer than the chunk and the longest delay together), so the chunk is stored
    // first; then every read position is worked out, then the taps read, then mixed.
    const int n = static_cast<int> (chorusLine.size());
    const int start = chorusWriteIndex;
    record (left, right, count);

    auto& positionLeft = sinLeft;
    auto& positionRight = sinRight;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        const int w = start + i < n ? start + i : start + i - n;
        const float wf = static_cast<float> (w);
        positionLeft[at] = wf - (sinLeft[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f;
        positionRight[at] = wf - (sinRight[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f;
    }

    // Every position lies within one ring's length of [0, n), so one wrap brings it in.
    static_assert (sizeof (StereoFrame) == 2 * sizeof (float));
    const auto* ring = reinterpret_cast<const float*> (chorusLine.data());
    kernels.ringTaps (ring, n, 0, positionLeft.data(), count);
    kernels.ringTaps (ring, n, 1, positionRight.data(), count);
    const auto& tapLeft = positionLeft;
    const auto& tapRight = positionRight;

    const float mix = controls.mix;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        left[i] = controls.gain * (left[i] * (1.0f - mix) + mix * tapLeft[at]);
        right[i] = controls.gain * (right[i] * (1.0f - mix) + tapRight[at] * mix);
    }
}

void InputChorus::chorusFrames (float* left, float* right, int count, const Controls& controls)
{
    // Store each frame, then read both taps; read positions count up toward the
    // frame just stored at w.
    const int n = static_cast<int> (chorusLine.size());
    int w = chorusWriteIndex;
    const float nf = static_cast<float> (n);
    const float mix = controls.mix;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        const StereoFrame in { left[i], right[i] };
        chorusLine[static_cast<size_t> (w)] = in;

        const float wf = static_cast<float> (w);
        const float eL =
            wrapPosition (wf - (sinLeft[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);
        const float eR =
            wrapPosition (wf - (sinRight[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);
        const float tapL = readChorusTap (chorusLine, eL, &StereoFrame::left);
        const float tapR = readChorusTap (chorusLine, eR, &StereoFrame::right);
        w = w + 1 == n ? 0 : w + 1;

        left[i] = controls.gain * (in.left * (1.0f - mix) + mix * tapL);
        right[i] = controls.gain * (in.right * (1.0f - mix) + tapR * mix);
    }
    chorusWriteIndex = w;
}

bool InputChorus::holdsOnlyFiniteValues() const
{
    return std::isfinite (chorusLfoPhase) &&
           std::all_of (chorusLine.begin(), chorusLine.end(), [] (StereoFrame f) { return isFinite (f); });
}

void InputChorus::record (const float* left, const float* right, int count)
{
    chorusWriteIndex = storeRoundRing (chorusLine, chorusWriteIndex, left, right, count);
}

void InputChorus::fillSines (int count, float increment, const kernels::KernelSet& kernels)
{
    // The phases, then the sines of each phase, independent of each other, several
    // at a time. The channels' delays swing in opposite phase.
    chorusLfoPhase = fillPhases (chorusLfoPhase, increment, sinLeft.data(), count);
    for (int i = 0; i < count; ++i)
    {
        const float phase = sinLeft[static_cast<size_t> (i)];
        sinRight[static_cast<size_t> (i)] = (phase + 0.5f) * twoPi;
        sinLeft[static_cast<size_t> (i)] = twoPi * phase;
    }
    kernels.sin (sinRight.data(), count);
    kernels.sin (sinLeft.data(), count);
}

} // namespace kelvo::dsp
