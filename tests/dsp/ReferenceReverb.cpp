// The engine's rules, one stage per function, one frame at a time. Where the engine
// keeps a non-finite value out of its state, this says so at the stage that does it.

#include "ReferenceReverb.h"

#include <math.h>

namespace kelvo::dsp::reference
{

namespace
{
constexpr float twoPi = 6.28318548f;

float clampTo (float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A control: a NaN reads as the low end of its range.
float control (float v, float lo, float hi)
{
    return isnan (v) ? lo : clampTo (v, lo, hi);
}

// An infinite or NaN value on the wet path goes on as silence.
float finiteOrZero (float v)
{
    return isfinite (v) ? v : 0.0f;
}

float softSaturate (float x)
{
    if (! isfinite (x))
        return 0.0f;
    return tanhf (1.15f * clampTo (x, -4.0f, 4.0f)) / 1.15f;
}

// tanh (drive x) / makeDown on a grid of 1 / steps, halves away from zero.
float driveOnGrid (float x, float drive, float makeDown, float steps)
{
    const float y = tanhf (drive * x) / makeDown;
    return roundf (y * steps) / steps;
}

// Scorched Cassette: mu-law with 127 steps a polarity, expanded again, then driven.
float cassette (float x)
{
    const float c = clampTo (x, -1.0f, 1.0f);
    const float m = log1pf (255.0f * fabsf (c)) / log1pf (255.0f);
    const float q = roundf (copysignf (127.0f * m, c)) / 127.0f;
    const float e = copysignf ((exp2f (8.0f * fabsf (q)) - 1.0f) / 255.0f, q);
    return driveOnGrid (e, 1.85f, 1.35f, 256.0f);
}
} // namespace

void ReferenceReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 1.0 ? newSampleRate : 32000.0;
    memory.fill (0);
    writeCursor = 0;
    tankLfoCos = 1.0f;
    dampLeft = dampRight = 0.0f;
    smearLfoPhase = tankLfoPhase = chorusLfoPhase = 0.0f;
    smearLfoCos = 1.0f;
    holdCounter = 0;
    highPassPrevIn = highPassOut = 0.0f;
    heldFrame = {};

    const int predelayFrames = static_cast<int> (sampleRate * 0.25);
    predelayLine.assign (static_cast<size_t> (predelayFrames > 0 ? predelayFrames + 2 : 2), StereoFrame {});
    predelayWriteIndex = 0;
    predelayMs = clampTo (predelayMs, 0.0f, 250.0f);
    updatePredelaySamples();

    const int m = static_cast<int> (sampleRate * 0.06);
    chorusLine.assign (static_cast<size_t> (m >= 5 ? m + 4 : 8), StereoFrame {});
    chorusWriteIndex = 0;

    updateHighPassCoeff();
}

void ReferenceReverb::updateSettings (const ReverbSettings& s)
{
    dryGain = control (s.dry, 0.0f, 2.0f);
    wetGain = control (s.wet, 0.0f, 2.0f);
    sizeFactor = control (s.size, 0.0f, 1.0f) * 0.65f + 0.35f;
    reverbTime = control (s.time, 0.0f, 0.9f);
    predelayMs = control (s.predelay, 0.0f, 250.0f);
    updatePredelaySamples();
    darkness = control (1.0f - s.tone, 0.0f, 1.0f);
    diffusion = control (s.diffusion, 0.0f, 1.0f);
    lowcutHz = control (s.lowcut, 20.0f, 1000.0f);
    updateHighPassCoeff();
    pregain = control (s.pregain, 0.0f, 4.0f);

    const bool freezeOn = s.freeze > 0.5f;
    if (freezeOn && ! frozen)
    {
        freezeInjectCounter = static_cast<int> (sampleRate * 0.035);
        dampLeft = dampLeft * 0.35f;
        dampRight = dampRight * 0.35f;
    }
    frozen = freezeOn;

    modAmount = control (s.mod, 0.0f, 1.0f);
    quality = static_cast<int> (control (roundf (s.quality), 0.0f, 3.0f));
}

void ReferenceReverb::process (StereoFrame* frames, int count)
{
    if (frames == nullptr || count <= 0)
        return;

    const CallValues call { diffusion, clampTo (1.0f - 0.92f * darkness, 0.02f, 1.0f), frozen ? 0.999f : reverbTime,
                            140.0f * modAmount, 240.0f * modAmount };
    for (int i = 0; i < count; ++i)
        frames[i] = processFrame (frames[i], call);
}

StereoFrame ReferenceReverb::processFrame (StereoFrame in, const CallValues& call)
{
    advanceLfos();
    stepCursor();
    // The wet path never takes a non-finite sample; the dry path takes the frame as it came.
    const StereoFrame chorused = applyInputChorus ({ finiteOrZero (in.left), finiteOrZero (in.right) });
    const StereoFrame delayed = applyPredelay (chorused);
    const float x = applyInputGain (applyLowCut (delayed));
    const StereoFrame wet = runNetwork (x, call);
    const StereoFrame held = applyQualityHold ({ shapeQuality (wet.left), shapeQuality (wet.right) });
    return mixToOutput (in, held);
}

// Both network oscillators: increments in double, rounded to single, added to the phase.
void ReferenceReverb::advanceLfos()
{
    const double mod = modAmount;
    const float inc1 = static_cast<float> ((0.15 + 0.85 * mod) / sampleRate);
    const float inc2 = static_cast<float> ((0.09 + 0.45 * mod) / sampleRate);
    smearLfoPhase = smearLfoPhase + inc1;
    if (smearLfoPhase >= 1.0f)
        smearLfoPhase -= 1.0f;
    tankLfoPhase = tankLfoPhase + inc2;
    if (tankLfoPhase >= 1.0f)
        tankLfoPhase -= 1.0f;
    smearLfoCos = cosf (smearLfoPhase * twoPi);
    tankLfoCos = cosf (tankLfoPhase * twoPi);
}

void ReferenceReverb::stepCursor()
{
    writeCursor = writeCursor == 0 ? 16383 : writeCursor - 1;
}

// A stereo modulated delay: records every frame, and mixes in taps 7.2 ms +- a swing
// behind it while the modulation is on.
StereoFrame ReferenceReverb::applyInputChorus (StereoFrame in)
{
    const int n = static_cast<int> (chorusLine.size());
    const int w = chorusWriteIndex;
    chorusLine[static_cast<size_t> (w)] = in;
    if (modAmount <= 0.0001f)
    {
        chorusWriteIndex = (w + 1) % n;
        return in;
    }

    // The increment: numerator in single precision, the division in double, rounded.
    const float increment = static_cast<float> ((1.05f * modAmount + 0.22f) / sampleRate);
    chorusLfoPhase = chorusLfoPhase + increment;
    if (chorusLfoPhase >= 1.0f)
        chorusLfoPhase -= 1.0f;
    const float sR = sinf ((chorusLfoPhase + 0.5f) * twoPi);
    const float sL = sinf (twoPi * chorusLfoPhase);

    const float swingMs = 5.8f * modAmount + 1.2f;
    const float srf = static_cast<float> (sampleRate);
    const auto position = [&] (float s)
    {
        float e = static_cast<float> (w) - (s * swingMs + 7.2f) * srf * 0.001f;
        while (e < 0.0f)
            e += static_cast<float> (n);
        while (e >= static_cast<float> (n))
            e -= static_cast<float> (n);
        return e;
    };
    const auto tap = [&] (float e, float StereoFrame::*channel)
    {
        const int i = static_cast<int> (e);
        const float f = e - static_cast<float> (i);
        const float a = chorusLine[static_cast<size_t> (i)].*channel;
        const float b = chorusLine[static_cast<size_t> ((i + 1) % n)].*channel;
        return a + (b - a) * f;
    };
    const float tapL = tap (position (sL), &StereoFrame::left);
    const float tapR = tap (position (sR), &StereoFrame::right);
    chorusWriteIndex = (w + 1) % n;

    const float mix = clampTo (0.42f * modAmount + 0.08f, 0.0f, 0.5f);
    const float gain = 1.0f - 0.08f * modAmount;
    return { softSaturate (gain * (in.left * (1.0f - mix) + mix * tapL)),
             softSaturate (gain * (in.right * (1.0f - mix) + tapR * mix)) };
}

// Reads the frame stored predelaySamples frames ago, then stores this one.
StereoFrame ReferenceReverb::applyPredelay (StereoFrame in)
{
    const int n = static_cast<int> (predelayLine.size());
    const int w = predelayWriteIndex;
    StereoFrame out = in;
    if (predelaySamples > 0)
        out = predelayLine[static_cast<size_t> (((w - predelaySamples) % n + n) % n)];
    predelayLine[static_cast<size_t> (w)] = in;
    predelayWriteIndex = (w + 1) % n;
    return out;
}

// One-pole RC high-pass on the mono sum; a sum or a step that overflows goes on as 0.
float ReferenceReverb::applyLowCut (StereoFrame p)
{
    const float mono = finiteOrZero ((p.right + p.left) * 0.5f);
    const float y = finiteOrZero (highPassCoeff * (highPassOut + mono - highPassPrevIn));
    highPassPrevIn = mono;
    highPassOut = y;
    return y;
}

// The gain into the network, 1.65 times as strong for a moment after freeze engages.
float ReferenceReverb::applyInputGain (float h)
{
    float x = h * pregain;
    if (freezeInjectCounter > 0)
    {
        x = x + 0.65f * x;
        --freezeInjectCounter;
    }
    return finiteOrZero (x);
}

// Smear, four diffusers, and the figure-eight tank, every access in the rules' order.
StereoFrame ReferenceReverb::runNetwork (float x, const CallValues& call)
{
    const float g = call.g;

    // Smear inside the first diffuser's span. Offset 0 holds the right delay's oldest
    // cell until the diffuser writes its head there; while the diffuser's tap reaches
    // the smear's write offset, the smear reads from offset 1 up, so that the tank's
    // output does not loop back through the input diffusers.
    const float lowest = tapFor (112) >= 100 ? 1.0f : 0.0f;
    const float u = clampTo ((smearLfoCos * call.smearDepth + 10.0f) * sizeFactor, lowest, 111.0f);
    writeTap (100, readTapInterpolated (0, u));

    // Input diffusers.
    float d = x;
    d = allpassPositive (0, tapFor (112), d, g);
    d = allpassPositive (114, tapFor (161), d, g);
    d = allpassPositive (277, tapFor (240), d, g);
    d = allpassPositive (519, tapFor (398), d, g);

    // Left branch, fed by the right delay at a modulated position. A low-pass state
    // that would overflow restarts from 0.
    const float k = clampTo ((tankLfoCos * call.tankDepth + 4680.0f) * sizeFactor, 0.0f, 4780.0f);
    const float fromRight = readTapInterpolated (11602, k);
    dampLeft = finiteOrZero (dampLeft + ((fromRight * call.feedback + d) - dampLeft) * call.dampCoeff);
    float yL = allpassNegative (919, tapFor (1652), dampLeft, g);
    yL = allpassPositive (2573, tapFor (2037), yL, g);
    writeTap (4612, yL);

    // Right branch, fed by the left delay at a fixed tap.
    const float fromLeft = readTap (4612 + tapFor (3410));
    dampRight = finiteOrZero (dampRight + ((fromLeft * call.feedback + d) - dampRight) * call.dampCoeff);
    float yR = allpassPositive (8024, tapFor (1912), dampRight, g);
    yR = allpassNegative (9938, tapFor (1662), yR, g);
    writeTap (11602, yR);

    return { yL + yL, yR + yR };
}

// The wet sample's character; a result that is not finite goes on as 0.
float ReferenceReverb::shapeQuality (float x) const
{
    float y = x;
    if (quality == 1)
        y = driveOnGrid (x, 1.08f, 1.08f, 4096.0f);
    else if (quality == 2)
        y = driveOnGrid (x, 1.35f, 1.15f, 8192.0f);
    else if (quality == 3)
        y = cassette (x);
    return finiteOrZero (y);
}

// Sample-and-hold: a new pair every 2 frames in mode 2, every 6 in mode 3.
StereoFrame ReferenceReverb::applyQualityHold (StereoFrame wet)
{
    const int h = quality == 3 ? 6 : (quality == 2 ? 2 : 1);
    if (h == 1)
    {
        heldFrame = wet;
        return heldFrame;
    }
    if (holdCounter <= 0)
    {
        heldFrame = wet;
        holdCounter = h;
    }
    --holdCounter;
    return heldFrame;
}

StereoFrame ReferenceReverb::mixToOutput (StereoFrame dry, StereoFrame wet) const
{
    return { softSaturate (dry.left * dryGain + wetGain * wet.left),
             softSaturate (dry.right * dryGain + wetGain * wet.right) };
}

float ReferenceReverb::readTap (int offset) const
{
    return static_cast<float> (memory[static_cast<size_t> ((writeCursor + offset) & 16383)]) / 4096.0f;
}

// 12 fractional bits, clipped to 16 bits, truncated toward zero; a NaN is stored as 0.
void ReferenceReverb::writeTap (int offset, float value)
{
    float scaled = value * 4096.0f;
    if (isnan (scaled))
        scaled = 0.0f;
    scaled = clampTo (scaled, -32768.0f, 32767.0f);
    memory[static_cast<size_t> ((writeCursor + offset) & 16383)] = static_cast<std::int16_t> (scaled);
}

float ReferenceReverb::readTapInterpolated (int offset, float position) const
{
    const int i = static_cast<int> (position);
    const float f = position - static_cast<float> (i);
    const float a = readTap (offset + i);
    const float b = readTap (offset + i + 1);
    return a + (b - a) * f;
}

float ReferenceReverb::allpassPositive (int head, int tap, float a, float g)
{
    const float x = readTap (head + tap);
    const float v = x * g + a;
    writeTap (head, v);
    return x - g * v;
}

float ReferenceReverb::allpassNegative (int head, int tap, float a, float g)
{
    const float x = readTap (head + tap);
    const float v = a - g * x;
    writeTap (head, v);
    return x + g * v;
}

int ReferenceReverb::tapFor (int maxTap) const
{
    const int t = static_cast<int> (sizeFactor * static_cast<float> (maxTap));
    if (t >= maxTap)
        return maxTap;
    return t < 2 ? 1 : t;
}

void ReferenceReverb::updatePredelaySamples()
{
    const double r = round (static_cast<double> (predelayMs) * sampleRate * 0.001);
    const double longest = trunc (sampleRate * 0.25);
    predelaySamples = r < 0.0 ? 0 : static_cast<int> (r < longest ? r : longest);
}

void ReferenceReverb::updateHighPassCoeff()
{
    const float rc = 1.0f / (lowcutHz * twoPi);
    const float dt = static_cast<float> (1.0 / sampleRate);
    highPassCoeff = rc / (dt + rc);
}

} // namespace kelvo::dsp::reference
