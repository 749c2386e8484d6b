// The input chorus: a stereo modulated delay in front of the predelay, on the wet
// path only. Depth, rate, mix and level all follow the modulation amount; with
// modulation off it passes frames through but keeps recording them.

#include "dsp/VaporaReverb.h"

#include "dsp/ReverbMath.h"

#include <cmath>

namespace kelvo::dsp
{

namespace
{
constexpr float bypassThreshold = 0.0001f;
constexpr float rateBaseHz = 0.22f, rateModHz = 1.05f;
constexpr float centreDelayMs = 7.2f;
constexpr float swingBaseMs = 1.2f, swingModMs = 5.8f;
constexpr float mixBase = 0.08f, mixMod = 0.42f, mixMax = 0.5f;
constexpr float levelDrop = 0.08f; // gain lost at full modulation

// Linear interpolation between frame i and the newer frame after it.
template <typename Member>
float readChorusTap (const std::vector<StereoFrame>& line, float position, Member member)
{
    const int n = static_cast<int> (line.size());
    const int i = truncToInt (position);
    const float f = position - static_cast<float> (i);
    const float a = line[static_cast<size_t> (i)].*member;
    const float b = line[static_cast<size_t> (i + 1 == n ? 0 : i + 1)].*member;
    return a + (b - a) * f;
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

VaporaReverb::ChorusControls VaporaReverb::takeChorusControls() const
{
    ChorusControls controls;
    controls.active = modAmount > bypassThreshold;
    controls.phaseIncrement = (rateModHz * modAmount + rateBaseHz) / sampleRate;
    controls.swingMs = swingModMs * modAmount + swingBaseMs;
    controls.sampleRate = static_cast<float> (sampleRate);
    controls.mix = clamp (mixMod * modAmount + mixBase, 0.0f, mixMax);
    controls.gain = 1.0f - levelDrop * modAmount;
    return controls;
}

StereoFrame VaporaReverb::applyInputChorus (StereoFrame in, const ChorusControls& controls)
{
    if (chorusLine.empty())
        return in;

    const int n = static_cast<int> (chorusLine.size());
    const int w = chorusWriteIndex;
    chorusLine[static_cast<size_t> (w)] = in;
    chorusWriteIndex = w + 1 == n ? 0 : w + 1;

    if (! controls.active)
        return in;

    // Oscillator: the channels' delays swing in opposite phase.
    chorusLfoPhase = static_cast<float> (chorusLfoPhase + controls.phaseIncrement);
    if (chorusLfoPhase >= 1.0f)
        chorusLfoPhase -= 1.0f;
    const float sR = std::sin ((chorusLfoPhase + 0.5f) * twoPi);
    const float sL = std::sin (twoPi * chorusLfoPhase);

    // Read positions count up toward the frame just stored at w.
    const float nf = static_cast<float> (n);
    const float wf = static_cast<float> (w);
    const float eL = wrapPosition (wf - (sL * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);
    const float eR = wrapPosition (wf - (sR * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);

    const float tapL = readChorusTap (chorusLine, eL, &StereoFrame::left);
    const float tapR = readChorusTap (chorusLine, eR, &StereoFrame::right);

    const float mix = controls.mix;
    StereoFrame out;
    out.left = softSaturate (controls.gain * (in.left * (1.0f - mix) + mix * tapL));
    out.right = softSaturate (controls.gain * (in.right * (1.0f - mix) + tapR * mix));
    return out;
}

} // namespace kelvo::dsp
