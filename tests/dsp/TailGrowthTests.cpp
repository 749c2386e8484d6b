// A tail must only ever fade once its input stops. At large sizes with modulation the
// smear once read the right delay's oldest cell into the input diffusers, a second
// loop through the tank whose gain passed 1: the tail grew into a clipped buzz near
// full scale within ten seconds. These are the settings at that loop's edges.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

constexpr double rate = 48000.0;
constexpr double chordSeconds = 2.0;

// A plucked C major chord, two seconds, peaking at -6 dBFS, then silence.
std::vector<StereoFrame> chordThenSilence (double seconds)
{
    const double notes[] = { 261.63, 329.63, 392.0 };
    const auto chordFrames = static_cast<size_t> (rate * chordSeconds);
    std::vector<double> chord (chordFrames);
    double peak = 0.0;
    for (size_t i = 0; i < chordFrames; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        double v = 0.0;
        for (double f : notes)
            for (int h = 1; h <= 6; ++h)
                v += std::sin (2.0 * M_PI * f * h * t) * std::exp (-t * (2.0 + h)) / h;
        chord[i] = v;
        peak = std::max (peak, std::abs (v));
    }
    std::vector<StereoFrame> frames (static_cast<size_t> (rate * seconds));
    for (size_t i = 0; i < chordFrames; ++i)
    {
        const auto v = static_cast<float> (0.5 * chord[i] / peak);
        frames[i] = { v, v };
    }
    return frames;
}

double rmsDb (const std::vector<StereoFrame>& frames, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double (frames[i].left) * frames[i].left + double (frames[i].right) * frames[i].right;
    return 10.0 * std::log10 (sum / double (2 * (to - from)) + 1e-30);
}

TEST (TailGrowth, NoSettingAtTheSecondLoopsEdgeLetsTheTailGrowAfterTheInputStops)
{
    struct Case
    {
        float size, mod, time, freeze, pregain, quality;
    };
    // Before the mend nine of these grew to between -5 and -1.3 dBFS RMS within 20 s;
    // the other two sit on the loop's thresholds.
    const Case cases[] = {
        { 0.84f, 1.0f, 0.999f, 0.0f, 1.0f, 0.0f }, { 0.84f, 0.3f, 0.999f, 0.0f, 1.0f, 0.0f },
        { 1.0f, 0.08f, 0.999f, 0.0f, 1.0f, 0.0f }, { 1.0f, 0.3f, 0.999f, 0.0f, 1.0f, 0.0f },
        { 1.0f, 1.0f, 0.9f, 0.0f, 4.0f, 0.0f },    { 1.0f, 0.3f, 0.75f, 1.0f, 0.2f, 0.0f },
        { 0.9f, 0.3f, 0.75f, 1.0f, 0.2f, 0.0f },   { 0.84f, 0.08f, 0.75f, 1.0f, 1.0f, 0.0f },
        { 1.0f, 0.3f, 0.999f, 0.0f, 1.0f, 1.0f },  { 1.0f, 0.3f, 0.999f, 0.0f, 1.0f, 2.0f },
        { 1.0f, 0.3f, 0.999f, 0.0f, 1.0f, 3.0f },
    };
    const auto input = chordThenSilence (20.0);
    const auto second = static_cast<size_t> (rate);
    const auto stop = static_cast<size_t> (rate * chordSeconds);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("size " + std::to_string (c.size) + ", mod " + std::to_string (c.mod) + ", time " +
                      std::to_string (c.time) + ", freeze " + std::to_string (c.freeze) + ", pregain " +
                      std::to_string (c.pregain) + ", quality " + std::to_string (c.quality));
        VaporaReverb engine;
        engine.prepare (rate);
        ReverbSettings settings;
        settings.dry = 0.0f;
        settings.wet = 1.0f;
        settings.tone = 1.0f;
        settings.size = c.size;
        settings.mod = c.mod;
        settings.time = c.time;
        settings.freeze = c.freeze;
        settings.pregain = c.pregain;
        settings.quality = c.quality;
        const auto out = runBlocks (engine, settings, input);

        const double first = rmsDb (out, stop, stop + second);
        EXPECT_GT (first, -60.0) << "the chord leaves no tail to follow";
        double loudest = -300.0;
        size_t loudestFrom = 0;
        for (size_t from = stop + second; from + second <= out.size(); from += second)
            if (const double level = rmsDb (out, from, from + second); level > loudest)
                std::tie (loudest, loudestFrom) = std::make_tuple (level, from);
        EXPECT_LE (loudest, first + 1.0) << "the second from " << double (loudestFrom) / rate << " s, at " << loudest
                                         << " dBFS, is louder than the tail's first, at " << first << " dBFS";
    }
}

} // namespace
} // namespace kelvo::dsp
