// The input chorus: a stereo modulated delay in front of the predelay, on the wet
// path only. Depth, rate, mix and level all follow the modulation amount; with
// modulation off it passes frames through but keeps recording them.

#include "dsp/VaporaReverb.h"

#include "dsp/BlockKernels.h"
#include "dsp/ReverbMath.h"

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

VaporaReverb::ChorusControls VaporaReverb::takeChorusControls() const
{
    ChorusControls controls;
    controls.active = modAmount > bypassThreshold;
    // Numerator in single precision, the division in double, rounded once.
    controls.phaseIncrement = static_cast<float> ((rateModHz * modAmount + rateBaseHz) / sampleRate);
    controls.swingMs = swingModMs * modAmount + swingBaseMs;
    controls.sampleRate = static_cast<float> (sampleRate);
    controls.mix = clamp (mixMod * modAmount + mixBase, 0.0f, mixMax);
    controls.gain = 1.0f - levelDrop * modAmount;
    return controls;
}

StereoFrame VaporaReverb::applyInputChorus (StereoFrame in, const ChorusControls& controls)
{
    scratch.wetInLeft[0] = in.left;
    scratch.wetInRight[0] = in.right;
    runInputChorus (1, controls);
    return { scratch.wetInLeft[0], scratch.wetInRight[0] };
}

void VaporaReverb::runInputChorus (int count, const ChorusControls& controls)
{
    if (chorusLine.empty())
        return;

    auto& left = scratch.wetInLeft;
    auto& right = scratch.wetInRight;
    const int n = static_cast<int> (chorusLine.size());
    int w = chorusWriteIndex;

    if (! controls.active)
    {
        // Bypassed: record, pass the frames through, leave the oscillator where it is.
        for (int i = 0; i < count; ++i)
        {
            chorusLine[static_cast<size_t> (w)] = { left[static_cast<size_t> (i)], right[static_cast<size_t> (i)] };
            w = w + 1 == n ? 0 : w + 1;
        }
        chorusWriteIndex = w;
        return;
    }

    // Oscillator: a serial chain of phases, then the sines of each phase, independent
    // of each other, several at a time. The channels' delays swing in opposite phase.
    auto& sinL = scratch.chorusSinLeft;
    auto& sinR = scratch.chorusSinRight;
    float phase = chorusLfoPhase;
    for (int i = 0; i < count; ++i)
    {
        phase = phase + controls.phaseIncrement;
        if (phase >= 1.0f)
            phase -= 1.0f;
        sinR[static_cast<size_t> (i)] = (phase + 0.5f) * twoPi;
        sinL[static_cast<size_t> (i)] = twoPi * phase;
    }
    chorusLfoPhase = phase;
    kernelsInUse->sin (sinR.data(), count);
    kernelsInUse->sin (sinL.data(), count);

    // Store each frame, then read both taps; read positions count up toward the
    // frame just stored at w.
    const float nf = static_cast<float> (n);
    const float mix = controls.mix;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        const StereoFrame in { left[at], right[at] };
        chorusLine[static_cast<size_t> (w)] = in;

        const float wf = static_cast<float> (w);
        const float eL =
            wrapPosition (wf - (sinL[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);
        const float eR =
            wrapPosition (wf - (sinR[at] * controls.swingMs + centreDelayMs) * controls.sampleRate * 0.001f, nf);
        const float tapL = readChorusTap (chorusLine, eL, &StereoFrame::left);
        const float tapR = readChorusTap (chorusLine, eR, &StereoFrame::right);
        w = w + 1 == n ? 0 : w + 1;

        left[at] = controls.gain * (in.left * (1.0f - mix) + mix * tapL);
        right[at] = controls.gain * (in.right * (1.0f - mix) + tapR * mix);
    }
    chorusWriteIndex = w;

    // The saturators of different frames are independent.
    softSaturateStereo (left.data(), right.data(), count);
}

} // namespace kelvo::dsp
