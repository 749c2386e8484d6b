#include "render/DecayAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>

using zarva::render::measureDecay;
using zarva::render::octaveBandsHz;

namespace
{
constexpr double rate = 48000.0;
constexpr int length = 8 * 48000;

double envelope (int sample, double rt60)
{
    return std::pow (10.0, -3.0 * (sample / rate) / rt60); // -60 dB after rt60 seconds
}

// One tone at the centre of each octave band, each falling 60 dB in its band's
// time: a decay whose time is known exactly in every band, with none of the
// chance ups and downs of band-limited noise. The tones start at -20 dBFS;
// optionally they sink into a steady white noise at `floorDb` dBFS.
juce::AudioBuffer<float> decayingTones (const std::map<double, double>& rt60ByBand, double floorDb = -300.0)
{
    juce::Random random (3);
    const double floorLevel = std::pow (10.0, floorDb / 20.0);
    juce::AudioBuffer<float> tones (2, length);
    for (int c = 0; c < 2; ++c)
    {
        float* out = tones.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            out[i] = static_cast<float> (floorLevel * (random.nextDouble() * 2.0 - 1.0));

        // Each tone as a phasor turning and shrinking by a fixed step per sample.
        for (const auto& [hz, rt60] : rt60ByBand)
        {
            const auto step =
                std::polar (std::pow (10.0, -3.0 / (rt60 * rate)), juce::MathConstants<double>::twoPi * hz / rate);
            auto phasor = std::polar (0.1, c + hz);
            for (int i = 0; i < length; ++i, phasor *= step)
                out[i] += static_cast<float> (phasor.imag());
        }
    }
    return tones;
}

std::map<double, double> everyBand (double rt60)
{
    std::map<double, double> bands;
    for (const double hz : octaveBandsHz)
        bands[hz] = rt60;
    return bands;
}

// Stereo white noise falling 60 dB every `rt60` seconds, as a diffuse reverb tail does.
juce::AudioBuffer<float> decayingNoise (double rt60)
{
    juce::Random random (1);
    juce::AudioBuffer<float> noise (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample (c, i, static_cast<float> (0.5 * envelope (i, rt60) * (random.nextDouble() * 2.0 - 1.0)));
    return noise;
}
} // namespace

TEST (DecayAnalysis, AnExponentialDecayOfKnownTimeIsMeasuredWithinFivePercentInEveryBand)
{
    struct Case
    {
        const char* rule;
        double rt60;
        double floorDb;
    };
    const Case cases[] = {
        { "a short decay, close to the band filters' own ringing", 0.3, -300.0 },
        { "a room-sized decay", 1.0, -300.0 },
        { "a hall-sized decay", 2.0, -300.0 },
        { "a long decay, still falling at the end of the response", 6.0, -300.0 },
        { "a decay that sinks into a steady noise floor (without its removal, 6 % to 16 % too long)", 2.0, -50.0 },
    };

    for (const auto& c : cases)
        for (const auto& band : measureDecay (decayingTones (everyBand (c.rt60), c.floorDb), rate))
        {
            ASSERT_TRUE (band.rt60Seconds.has_value()) << c.rule << ", " << band.centreHz << " Hz";
            EXPECT_NEAR (*band.rt60Seconds, c.rt60, 0.05 * c.rt60) << c.rule << ", " << band.centreHz << " Hz";
        }
}

TEST (DecayAnalysis, EachBandFollowsItsOwnDecay)
{
    const auto bands =
        measureDecay (decayingTones ({ { 125.0, 3.0 }, { 250.0, 3.0 }, { 4000.0, 0.8 }, { 8000.0, 0.8 } }), rate);
    const std::map<double, double> expected { { 125.0, 3.0 }, { 250.0, 3.0 }, { 4000.0, 0.8 }, { 8000.0, 0.8 } };

    for (const auto& band : bands)
        if (expected.count (band.centreHz) != 0)
        {
            ASSERT_TRUE (band.rt60Seconds.has_value()) << band.centreHz << " Hz";
            EXPECT_NEAR (*band.rt60Seconds, expected.at (band.centreHz), 0.05 * expected.at (band.centreHz))
                << band.centreHz << " Hz";
        }
}

TEST (DecayAnalysis, ADecayingNoiseLikeAReverbTailIsMeasuredWithinFivePercentFromOneKilohertzUp)
{
    // Lower bands hold too few independent samples of a noise for 5 %: a narrow
    // band of noise wanders by chance (ISO 3382-2 puts it near 10 % at 125 Hz).
    for (const auto& band : measureDecay (decayingNoise (2.0), rate))
        if (band.centreHz >= 1000.0)
        {
            ASSERT_TRUE (band.rt60Seconds.has_value()) << band.centreHz << " Hz";
            EXPECT_NEAR (*band.rt60Seconds, 2.0, 0.1) << band.centreHz << " Hz";
        }
}

TEST (DecayAnalysis, NoValueWithoutA25DecibelDecayOrAboveTheNyquistLimit)
{
    for (const auto& band : measureDecay (decayingTones (everyBand (1.0e9)), rate))
        EXPECT_FALSE (band.rt60Seconds.has_value()) << band.centreHz << " Hz of a steady tone";
    for (const auto& band : measureDecay (decayingTones (everyBand (20.0)), rate))
        EXPECT_FALSE (band.rt60Seconds.has_value()) << band.centreHz << " Hz of a decay too slow for the response";

    // At 22.05 kHz the 8 kHz band reaches past the Nyquist limit; the 4 kHz band does not.
    const auto bands = measureDecay (decayingTones (everyBand (1.0)), 22050.0);
    EXPECT_FALSE (bands.back().rt60Seconds.has_value());
    EXPECT_TRUE (bands[bands.size() - 2].rt60Seconds.has_value());
}
