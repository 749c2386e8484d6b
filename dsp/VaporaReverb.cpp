// The engine frame: controls, predelay, input low-cut, input gain with the freeze
// boost, and the saturated dry/wet mix. The chorus, network and quality stages live
// in their own files.

#include "dsp/VaporaReverb.h"

#include "dsp/BlockKernels.h"
#include "dsp/ParameterTable.h"
#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace kelvo::dsp
{

namespace
{
constexpr double fallbackSampleRate = 32000.0;
constexpr double maxPredelaySeconds = 0.25;
constexpr double chorusRingSeconds = 0.06;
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

// One step of the one-pole RC high-pass, without its overflow guard.
float highPassStep (float coeff, float previousOut, float mono, float previousIn) noexcept
{
    return coeff * (previousOut + mono - previousIn);
}
} // namespace

void VaporaReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 1.0 ? newSampleRate : fallbackSampleRate;

    memory.fill (0);

    writeCursor = slideRoom;
    tankLfoCos = 1.0f;
    dampLeft = dampRight = 0.0f;
    smearLfoPhase = tankLfoPhase = 0.0f;
    chorusLfoPhase = 0.0f;
    smearLfoCos = 1.0f;
    holdCounter = 0;
    highPassPrevIn = highPassOut = 0.0f;
    heldFrame = {};

    const int maxPredelay = truncToInt (sampleRate * maxPredelaySeconds);
    predelayLine.assign (static_cast<size_t> (maxPredelay > 0 ? maxPredelay + 2 : 2), StereoFrame {});
    predelayWriteIndex = 0;

    const auto& predelay = parameterFor (&ReverbSettings::predelay);
    predelayMs = clamp (predelayMs, predelay.engineLow, predelay.engineHigh);
    updatePredelaySamples();

    const int chorusFrames = truncToInt (sampleRate * chorusRingSeconds);
    chorusLine.assign (static_cast<size_t> (chorusFrames >= 5 ? chorusFrames + 4 : 8), StereoFrame {});
    chorusWriteIndex = 0;

    updateHighPassCoeff();
}

void VaporaReverb::updateSettings (const ReverbSettings& settings)
{
    dryGain = control<&ReverbSettings::dry> (settings);
    wetGain = control<&ReverbSettings::wet> (settings);
    sizeFactor = control<&ReverbSettings::size> (settings) * 0.65f + 0.35f;
    reverbTime = control<&ReverbSettings::time> (settings);

    predelayMs = control<&ReverbSettings::predelay> (settings);
    updatePredelaySamples();

    darkness = bounded<&ReverbSettings::tone> (1.0f - settings.tone);
    diffusion = control<&ReverbSettings::diffusion> (settings);

    lowcutHz = control<&ReverbSettings::lowcut> (settings);
    updateHighPassCoeff();

    pregain = control<&ReverbSettings::pregain> (settings);

    const bool freezeOn = settings.freeze > 0.5f;
    if (freezeOn && ! frozen)
    {
        freezeInjectCounter = truncToInt (sampleRate * freezeBoostSeconds);
        dampLeft = dampLeft * freezeDampScale;
        dampRight = dampRight * freezeDampScale;
    }
    frozen = freezeOn;

    modAmount = control<&ReverbSettings::mod> (settings);
    quality = truncToInt (bounded<&ReverbSettings::quality> (roundHalfAway (settings.quality)));
}

void VaporaReverb::process (StereoFrame* frames, int count)
{
    if (frames == nullptr || count <= 0)
        return;

    const NetworkControls network = takeNetworkControls();
    const ChorusControls chorus = takeChorusControls();

    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, count - start);
        StereoFrame* chunk = frames + start;

        // The wet path never sees a non-finite sample; the dry path takes it as it came.
        for (int i = 0; i < n; ++i)
        {
            scratch.wetInLeft[static_cast<size_t> (i)] = finiteOrZero (chunk[i].left);
            scratch.wetInRight[static_cast<size_t> (i)] = finiteOrZero (chunk[i].right);
        }

        runInputChorus (n, chorus);
        runInputPath (n);
        advanceLfos (n, network);
        runNetwork (n, network);
        shapeAndHold (n);
        mixToOutput (chunk, n);
    }
}

void VaporaReverb::runInputPath (int count)
{
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        const StereoFrame delayed = applyPredelay ({ scratch.wetInLeft[at], scratch.wetInRight[at] });
        scratch.monoIn[at] = monoSum (delayed);
    }

    runHighPass (count);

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

void VaporaReverb::runHighPass (int count)
{
    // The recursion first runs without its guard, which would lengthen every step:
    // once a value is not finite, every later one is not either, so a finite last
    // value means the guard never acted. Otherwise the chunk runs again, guarded.
    const auto& mono = scratch.monoIn;
    auto& out = scratch.networkIn;
    float previousIn = highPassPrevIn;
    float previousOut = highPassOut;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        previousOut = highPassStep (highPassCoeff, previousOut, mono[at], previousIn);
        previousIn = mono[at];
        out[at] = previousOut;
    }

    if (std::isfinite (previousOut))
    {
        highPassPrevIn = previousIn;
        highPassOut = previousOut;
        return;
    }
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t> (i)] = applyHighPass (mono[static_cast<size_t> (i)]);
}

void VaporaReverb::mixToOutput (StereoFrame* frames, int count)
{
    // Only a wet sample that overflowed in the tank can be non-finite here; the
    // shaping pass has already turned it into 0.
    auto& left = scratch.wetLeft;
    auto& right = scratch.wetRight;
    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        left[at] = frames[i].left * dryGain + wetGain * left[at];
        right[at] = frames[i].right * dryGain + wetGain * right[at];
    }

    softSaturateStereo (left.data(), right.data(), count);

    for (int i = 0; i < count; ++i)
        frames[i] = { left[static_cast<size_t> (i)], right[static_cast<size_t> (i)] };
}

StereoFrame VaporaReverb::applyPredelay (StereoFrame in)
{
    if (predelayLine.empty())
        return in;

    const int n = static_cast<int> (predelayLine.size());
    const int w = predelayWriteIndex;
    StereoFrame out = in;

    if (predelaySamples > 0)
    {
        int readIndex = w - predelaySamples;
        if (readIndex < 0)
            readIndex += n;
        if (readIndex < 0) // only before prepare, when the ring is shorter than the delay
            readIndex = ((w - predelaySamples) % n + n) % n;
        out = predelayLine[static_cast<size_t> (readIndex)];
    }

    predelayLine[static_cast<size_t> (w)] = in;
    predelayWriteIndex = w + 1 == n ? 0 : w + 1;
    return out;
}

float VaporaReverb::applyLowCut (StereoFrame in)
{
    return applyHighPass (monoSum (in));
}

float VaporaReverb::monoSum (StereoFrame in)
{
    // Only a sum of two huge samples overflows; it enters as silence.
    return finiteOrZero ((in.right + in.left) * 0.5f);
}

float VaporaReverb::applyHighPass (float mono)
{
    // One-pole RC high-pass. The guard only acts where the recursion would overflow,
    // so finite signals pass exactly as computed.
    const float y = finiteOrZero (highPassStep (highPassCoeff, highPassOut, mono, highPassPrevIn));
    highPassPrevIn = mono;
    highPassOut = y;
    return y;
}

void VaporaReverb::updatePredelaySamples()
{
    const double r = roundHalfAway (static_cast<double> (predelayMs) * sampleRate * 0.001);
    const double maxSamples = std::trunc (sampleRate * maxPredelaySeconds);
    predelaySamples = r < 0.0 ? 0 : truncToInt (std::min (r, maxSamples));
}

void VaporaReverb::updateHighPassCoeff()
{
    const float rc = 1.0f / (lowcutHz * twoPi);
    const float dt = static_cast<float> (1.0 / sampleRate);
    highPassCoeff = rc / (dt + rc);
}

} // namespace kelvo::dsp
