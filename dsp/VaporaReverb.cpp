// The engine frame: controls, the input path (chorus, predelay, low-cut, input gain
// with the freeze boost) and the saturated dry/wet mix. The stages, the network and
// the quality shaping live in their own files.

#include "dsp/VaporaReverb.h"

#include "dsp/BlockKernels.h"
#include "dsp/ParameterTable.h"
#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::dsp
{

namespace
{
constexpr double fallbackSampleRate = 32000.0;
constexpr double freezeBoostSeconds = 0.035;
constexpr float freezeBoost = 0.65f;     // extra input while the boost runs
constexpr float freezeDampScale = 0.35f; // tank low-pass states kept on engaging

// A control clamped as the parameter table says (the row found when this compiles);
// a NaN reads as the low end of its range.
template <float ReverbSettings::*Field>
float bounded (float v) noexcept
{
    constexpr const ParameterSpec& p = parameterFor (Field);
    return std::isnan (v) ? p.engineLow : clamp (v, p.engineLow, p.engineHigh);
}

template <float ReverbSettings::*Field>
float control (const ReverbSettings& settings) noexcept
{
    return bounded<Field> (settings.*Field);
}
} // namespace

ReverbNetwork::Controls VaporaReverb::takeNetworkControls() const
{
    return ReverbNetwork::controlsFor ({ diffusion, darkness, reverbTime, sizeFactor, modAmount, frozen }, sampleRate);
}

void VaporaReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 1.0 ? newSampleRate : fallbackSampleRate;

    network.reset();
    shaping.reset();
    lowCut.reset();

    predelay.prepare (sampleRate);
    predelayMs = bounded<&ReverbSettings::predelay> (predelayMs);
    predelay.setDelay (predelayMs, sampleRate);

    inputChorus.prepare (sampleRate);
    lowCut.setCorner (lowcutHz, sampleRate);
    controlsCurrent = false;
    silence = {};
}

void VaporaReverb::updateSettings (const ReverbSettings& settings)
{
    // A host sends the same values block after block; only a change is worked out.
    static_assert (sizeof (ReverbSettings) == 12 * sizeof (float), "the settings are twelve floats, no padding");
    if (settingsApplied && std::memcmp (&settings, &appliedSettings, sizeof settings) == 0)
        return;
    appliedSettings = settings;
    settingsApplied = true;
    controlsCurrent = false;
    silence.reset();

    dryGain = control<&ReverbSettings::dry> (settings);
    wetGain = control<&ReverbSettings::wet> (settings);
    sizeFactor = sizeFactorFor (control<&ReverbSettings::size> (settings));
    reverbTime = control<&ReverbSettings::time> (settings);

    predelayMs = control<&ReverbSettings::predelay> (settings);
    predelay.setDelay (predelayMs, sampleRate);

    darkness = bounded<&ReverbSettings::tone> (darknessFor (settings.tone));
    diffusion = control<&ReverbSettings::diffusion> (settings);

    lowcutHz = control<&ReverbSettings::lowcut> (settings);
    lowCut.setCorner (lowcutHz, sampleRate);

    pregain = control<&ReverbSettings::pregain> (settings);

    const bool freezeOn = isFreezeOn (settings.freeze);
    if (freezeOn && ! frozen)
    {
        freezeInjectCounter = truncToInt (sampleRate * freezeBoostSeconds);
        network.scaleDampStates (freezeDampScale);
    }
    frozen = freezeOn;

    modAmount = control<&ReverbSettings::mod> (settings);
    quality = truncToInt (bounded<&ReverbSettings::quality> (roundHalfAway (settings.quality)));
}

void VaporaReverb::process (StereoFrame* frames, int count)
{
    if (frames == nullptr || count <= 0)
        return;

    const bool silentInput = isSilent (frames, count);
    if (silentInput && silence.engaged)
    {
        skipSilentBlock (frames, count);
        return;
    }
    silence.engaged = false;

    if (! controlsCurrent)
        deriveStageControls();

    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, count - start);
        StereoFrame* chunk = frames + start;

        takeWetInput (chunk, n);
        applyInputChorus (n);
        applyPredelay (n);
        applyLowCut (n);
        applyInputGain (n);
        runNetwork (n);
        shapeAndHold (n);
        mixToOutput (chunk, n);
    }

    watchForFixedPoint (silentInput, count);
}

void VaporaReverb::deriveStageControls()
{
    networkControls = takeNetworkControls();
    chorusControls = InputChorus::controlsFor (modAmount, sampleRate);
    controlsCurrent = true;
}

void VaporaReverb::takeWetInput (const StereoFrame* frames, int count)
{
    // The wet path never sees a non-finite sample; the dry path takes it as it came.
    for (int i = 0; i < count; ++i)
    {
        scratch.wetInLeft[static_cast<size_t> (i)] = finiteOrZero (frames[i].left);
        scratch.wetInRight[static_cast<size_t> (i)] = finiteOrZero (frames[i].right);
    }
}

void VaporaReverb::applyInputChorus (int count)
{
    inputChorus.processChunk (scratch.wetInLeft.data(), scratch.wetInRight.data(), count, chorusControls,
                              *kernelsInUse);
}

void VaporaReverb::applyPredelay (int count)
{
    predelay.processChunk (scratch.wetInLeft.data(), scratch.wetInRight.data(), count);
}

void VaporaReverb::applyLowCut (int count)
{
    lowCut.processChunk (scratch.wetInLeft.data(), scratch.wetInRight.data(), scratch.networkIn.data(), count);
}

void VaporaReverb::applyInputGain (int count)
{
    auto& x = scratch.networkIn;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        float gained = x[at] * pregain;
        if (freezeInjectCounter > 0)
        {
            gained = gained + freezeBoost * gained;
            --freezeInjectCounter;
        }
        x[at] = finiteOrZero (gained);
    }
}

void VaporaReverb::runNetwork (int count)
{
    network.processChunk (scratch.networkIn.data(), scratch.wetLeft.data(), scratch.wetRight.data(), count,
                          networkControls, *kernelsInUse);
}

void VaporaReverb::shapeAndHold (int count)
{
    shaping.processChunk (scratch.wetLeft.data(), scratch.wetRight.data(), count, quality, *kernelsInUse);
}

void VaporaReverb::mixToOutput (StereoFrame* frames, int count)
{
    // Only a wet sample that overflowed in the tank can be non-finite here; the
    // shaping pass has already turned it into 0.
    auto& left = scratch.outLeft;
    auto& right = scratch.outRight;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        left[at] = mixed (frames[i].left, scratch.wetLeft[at]);
        right[at] = mixed (frames[i].right, scratch.wetRight[at]);
    }

    kernelsInUse->softSaturate (left.data(), count);
    kernelsInUse->softSaturate (right.data(), count);

    for (int i = 0; i < count; ++i)
        frames[i] = { left[static_cast<size_t> (i)], right[static_cast<size_t> (i)] };
}

} // namespace kelvo::dsp
