// The delay memory and the reverb network: a modulated smear, four input all-passes
// and a figure-eight tank of two branches. All ten lines share one ring of 16384
// signed 16-bit cells with 12 fractional bits, addressed from a cursor that moves
// down one cell per sample.

#include "dsp/VaporaReverb.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelvo::dsp
{

namespace
{
constexpr float frozenFeedback = 0.999f;
constexpr float darkestDamping = 0.92f; // low-pass coefficient lost at darkness 1

// Where each line starts in the memory and its longest tap. Each line reserves its
// longest tap plus one cell, then one spare cell.
struct Line
{
    int head;
    int maxTap;
};

constexpr Line inputAllpass1 { 0, 112 };
constexpr Line inputAllpass2 { 114, 161 };
constexpr Line inputAllpass3 { 277, 240 };
constexpr Line inputAllpass4 { 519, 398 };
constexpr Line leftAllpassA { 919, 1652 };
constexpr Line leftAllpassB { 2573, 2037 };
constexpr Line leftDelay { 4612, 3410 };
constexpr Line rightAllpassA { 8024, 1912 };
constexpr Line rightAllpassB { 9938, 1662 };
constexpr int rightDelayHead = 11602;
constexpr float rightDelayMax = 4780.0f; // read as an interpolated pair
constexpr float rightDelayCentre = 4680.0f;

// The lines read at a whole-sample tap, in memory-map order (the order of the taps
// in NetworkControls).
constexpr Line tappedLines[] = { inputAllpass1, inputAllpass2, inputAllpass3, inputAllpass4, leftAllpassA,
                                 leftAllpassB,  leftDelay,     rightAllpassA, rightAllpassB };
enum TapIndex
{
    in1Tap,
    in2Tap,
    in3Tap,
    in4Tap,
    leftATap,
    leftBTap,
    leftDelayTap,
    rightATap,
    rightBTap
};

constexpr int smearWriteOffset = 100;
constexpr float smearCentre = 10.0f;
constexpr float smearMax = 111.0f;

// Oscillator rates in Hz: base plus a share that follows the modulation amount.
constexpr double smearRateBase = 0.15, smearRateMod = 0.85;
constexpr double tankRateBase = 0.09, tankRateMod = 0.45;
} // namespace

VaporaReverb::NetworkControls VaporaReverb::takeNetworkControls() const
{
    static_assert (std::size (tappedLines) == tapCount);

    NetworkControls controls;
    controls.allpassCoeff = diffusion;
    controls.dampCoeff = clamp (1.0f - darkestDamping * darkness, 0.02f, 1.0f);
    controls.feedback = frozen ? frozenFeedback : reverbTime;
    controls.smearDepth = 140.0f * modAmount;
    controls.tankDepth = 240.0f * modAmount;

    const double mod = static_cast<double> (modAmount);
    controls.smearLfoIncrement = static_cast<float> ((smearRateBase + smearRateMod * mod) / sampleRate);
    controls.tankLfoIncrement = static_cast<float> ((tankRateBase + tankRateMod * mod) / sampleRate);

    for (size_t i = 0; i < controls.taps.size(); ++i)
        controls.taps[i] = tapFor (tappedLines[i].maxTap);
    return controls;
}

void VaporaReverb::advanceLfos (int count, const NetworkControls& controls)
{
    // The phases are a serial chain of additions; the cosines of the chunk are
    // independent of each other and are worked out after it.
    float smearPhase = smearLfoPhase;
    float tankPhase = tankLfoPhase;
    for (int i = 0; i < count; ++i)
    {
        smearPhase = smearPhase + controls.smearLfoIncrement;
        tankPhase = tankPhase + controls.tankLfoIncrement;
        if (smearPhase >= 1.0f)
            smearPhase -= 1.0f;
        if (tankPhase >= 1.0f)
            tankPhase -= 1.0f;
        scratch.smearCos[static_cast<size_t> (i)] = smearPhase;
        scratch.tankCos[static_cast<size_t> (i)] = tankPhase;
    }
    smearLfoPhase = smearPhase;
    tankLfoPhase = tankPhase;

    // A cosine is only read to move a position by its depth; with no depth the
    // position is fixed whatever the cosine, so it is not worked out and the last
    // one stands.
    const auto cosines = [count] (std::array<float, chunkFrames>& values, float depth, float& last)
    {
        if (depth != 0.0f)
        {
            for (int i = 0; i < count; ++i)
                values[static_cast<size_t> (i)] = std::cos (values[static_cast<size_t> (i)] * twoPi);
            last = values[static_cast<size_t> (count - 1)];
        }
        else
        {
            std::fill (values.begin(), values.begin() + count, last);
        }
    };
    cosines (scratch.smearCos, controls.smearDepth, smearLfoCos);
    cosines (scratch.tankCos, controls.tankDepth, tankLfoCos);
}

int VaporaReverb::tapFor (int maxTap) const
{
    const int t = truncToInt (sizeFactor * static_cast<float> (maxTap));
    if (t >= maxTap)
        return maxTap;
    return t < 2 ? 1 : t;
}

float VaporaReverb::smearReadPosition (float lfoCos, float depth) const
{
    return clamp ((lfoCos * depth + smearCentre) * sizeFactor, 0.0f, smearMax);
}

float VaporaReverb::tankReadPosition (float lfoCos, float depth) const
{
    return clamp ((lfoCos * depth + rightDelayCentre) * sizeFactor, 0.0f, rightDelayMax);
}

inline float VaporaReverb::allpassPositive (int head, int tap, float coeff, float input)
{
    const float delayed = readTap (head + tap);
    const float v = delayed * coeff + input;
    writeTap (head, v);
    return delayed - coeff * v;
}

inline float VaporaReverb::allpassNegative (int head, int tap, float coeff, float input)
{
    const float delayed = readTap (head + tap);
    const float v = input - coeff * delayed;
    writeTap (head, v);
    return delayed + coeff * v;
}

void VaporaReverb::runNetwork (int count, const NetworkControls& controls)
{
    const float g = controls.allpassCoeff;
    const auto& taps = controls.taps;

    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t> (i);
        stepCursor();

        // Smear: a modulated read inside the first all-pass's span, written back near its head.
        const float smeared = readTapInterpolated (0, smearReadPosition (scratch.smearCos[at], controls.smearDepth));
        writeTap (smearWriteOffset, smeared);

        // Input diffusion.
        float d = allpassPositive (inputAllpass1.head, taps[in1Tap], g, scratch.networkIn[at]);
        d = allpassPositive (inputAllpass2.head, taps[in2Tap], g, d);
        d = allpassPositive (inputAllpass3.head, taps[in3Tap], g, d);
        d = allpassPositive (inputAllpass4.head, taps[in4Tap], g, d);

        // Left branch, fed by the right delay's modulated output. A low-pass state that
        // would overflow restarts from 0.
        const float fromRight =
            readTapInterpolated (rightDelayHead, tankReadPosition (scratch.tankCos[at], controls.tankDepth));
        dampLeft = dampLeft + ((fromRight * controls.feedback + d) - dampLeft) * controls.dampCoeff;
        if (! std::isfinite (dampLeft))
            dampLeft = 0.0f;
        float yL = allpassNegative (leftAllpassA.head, taps[leftATap], g, dampLeft);
        yL = allpassPositive (leftAllpassB.head, taps[leftBTap], g, yL);
        writeTap (leftDelay.head, yL);

        // Right branch, fed by the left delay at a fixed tap (reaching older values than
        // the head just written).
        const float fromLeft = readTap (leftDelay.head + taps[leftDelayTap]);
        dampRight = dampRight + ((fromLeft * controls.feedback + d) - dampRight) * controls.dampCoeff;
        if (! std::isfinite (dampRight))
            dampRight = 0.0f;
        float yR = allpassPositive (rightAllpassA.head, taps[rightATap], g, dampRight);
        yR = allpassNegative (rightAllpassB.head, taps[rightBTap], g, yR);
        writeTap (rightDelayHead, yR);

        scratch.wetLeft[at] = yL + yL;
        scratch.wetRight[at] = yR + yR;
    }
}

} // namespace kelvo::dsp
