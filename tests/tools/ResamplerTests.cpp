#include "render/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>

using zarva::render::resample;

namespace
{
juce::AudioBuffer<float> sine (double hz, double rate, double seconds, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> tone (1, static_cast<int> (std::lround (seconds * rate)));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i,
                        amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    return tone;
}

// Largest difference from the ideal tone, away from the ends where the kernel runs out of input.
float largestError (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& ideal)
{
    float error = 0.0f;
    const int edge = got.getNumSamples() / 10;
    for (int i = edge; i < got.getNumSamples() - edge; ++i)
        error = std::max (error, std::abs (got.getSample (0, i) - ideal.getSample (0, i)));
    return error;
}
} // namespace

TEST (Resampler, AToneKeepsItsPitchLevelAndLengthAcrossRates)
{
    struct Case
    {
        const char* rule;
        double from, to, hz;
    };
    const Case cases[] = {
        { "up by a ratio that is not whole", 44100.0, 48000.0, 1000.0 },
        { "down by a ratio that is not whole", 48000.0, 44100.0, 1000.0 },
        { "up by two", 48000.0, 96000.0, 5000.0 },
        { "down by two, a tone well inside the new band", 96000.0, 48000.0, 10000.0 },
    };

    for (const auto& c : cases)
    {
        const auto out = resample (sine (c.hz, c.from, 1.0), c.from, c.to);
        EXPECT_EQ (out.getNumSamples(), static_cast<int> (c.to)) << c.rule;
        EXPECT_LT (largestError (out, sine (c.hz, c.to, 1.0)), 1.0e-3f) << c.rule;
    }
}

TEST (Resampler, LoweringTheRateRemovesWhatTheNewRateCannotHold)
{
    // 20 kHz is above 16 kHz, the Nyquist limit at 32 kHz: it must not fold down to 12 kHz.
    const auto out = resample (sine (20000.0, 48000.0, 1.0), 48000.0, 32000.0);
    const int edge = out.getNumSamples() / 10;
    EXPECT_LT (out.getRMSLevel (0, edge, out.getNumSamples() - 2 * edge), 0.5f * 1.0e-4f); // 80 dB down
}

namespace
{
// Level of the middle of a buffer (away from the ends) relative to a sine of `amplitude`, in dB.
double levelDb (const juce::AudioBuffer<float>& got, float amplitude)
{
    const int edge = got.getNumSamples() / 10;
    const double rms = got.getRMSLevel (0, edge, got.getNumSamples() - 2 * edge);
    return 20.0 * std::log10 (rms / (amplitude / std::sqrt (2.0)));
}
} // namespace

TEST (Resampler, AToneAboveTheNewNyquistLimitLeavesNoAliasAbove100DecibelsDown)
{
    // 22.5 kHz at 96 kHz would fold to 21.6 kHz at 44.1 kHz.
    const auto out = resample (sine (22500.0, 96000.0, 1.0), 96000.0, 44100.0);
    const double aliasDbc = levelDb (out, 0.5f);
    RecordProperty ("alias_dBc", std::to_string (aliasDbc));
    EXPECT_LT (aliasDbc, -100.0);
}

TEST (Resampler, ThePassBandIsFlatToATenthOfADecibelUpTo20Kilohertz)
{
    struct Case
    {
        double from, to;
    };
    const Case conversions[] = {
        { 96000.0, 44100.0 }, { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 44100.0, 96000.0 }
    };
    double worst = 0.0;
    for (const auto& c : conversions)
        for (const double hz : { 20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0 })
        {
            const double deviation = levelDb (resample (sine (hz, c.from, 1.0), c.from, c.to), 0.5f);
            worst = std::max (worst, std::abs (deviation));
            EXPECT_LT (std::abs (deviation), 0.1) << hz << " Hz from " << c.from << " to " << c.to << " Hz";
        }
    RecordProperty ("worst_passband_deviation_dB", std::to_string (worst));
}
