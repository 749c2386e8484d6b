// Quality shaping: the four characters of the wet signal and the sample-and-hold.

#include "ReverbProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelvo::dsp
{
namespace
{
VaporaReverb engineInMode (int mode)
{
    VaporaReverb engine;
    engine.prepare (48000.0);
    ReverbSettings settings;
    settings.quality = static_cast<float> (mode);
    engine.updateSettings (settings);
    return engine;
}

TEST (QualityShaping, MapsWetSamplesOntoEachModesGrid)
{
    struct Case
    {
        const char* rule;
        int mode;
        float input;
        float expected;
    };
    const Case cases[] = {
        { "clean: untouched", 0, 0.123456f, 0.123456f },
        { "clean: large values untouched", 0, 37.5f, 37.5f },
        { "cold digital: 0.001", 1, 0.001f, 4.0f / 4096.0f },
        { "cold digital: 0.5", 1, 0.5f, 1870.0f / 4096.0f },
        { "cold digital: 1.0", 1, 1.0f, 3008.0f / 4096.0f },
        { "cold digital: 2.0", 1, 2.0f, 3693.0f / 4096.0f },
        { "cold digital: odd symmetry", 1, -0.5f, -1870.0f / 4096.0f },
        { "cold digital: bound", 1, 1.0e6f, 3793.0f / 4096.0f },
        { "sunny tape: 0.001", 2, 0.001f, 10.0f / 8192.0f },
        { "sunny tape: 0.5", 2, 0.5f, 4190.0f / 8192.0f },
        { "sunny tape: 1.0", 2, 1.0f, 6226.0f / 8192.0f },
        { "sunny tape: 2.0", 2, 2.0f, 7059.0f / 8192.0f },
        { "sunny tape: bound", 2, -1.0e6f, -7123.0f / 8192.0f },
        { "cassette: below the first mu-law step", 3, 0.001f, 0.0f },
        { "cassette: 0.01", 3, 0.01f, 4.0f / 256.0f },
        { "cassette: 0.1", 3, 0.1f, 35.0f / 256.0f },
        { "cassette: 0.5", 3, 0.5f, 137.0f / 256.0f },
        { "cassette: odd symmetry", 3, -0.5f, -137.0f / 256.0f },
        { "cassette: 1.0", 3, 1.0f, 180.0f / 256.0f },
        { "cassette: beyond 1 clips", 3, 50.0f, 180.0f / 256.0f },
        { "cassette: silence stays silent", 3, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        auto engine = engineInMode (c.mode);
        EXPECT_EQ (VaporaReverbProbe { engine }.shapeQuality (c.input), c.expected);
    }
}

TEST (QualityShaping, NaNPassesThroughEveryMode)
{
    for (int mode = 0; mode <= 3; ++mode)
    {
        auto engine = engineInMode (mode);
        EXPECT_TRUE (std::isnan (VaporaReverbProbe { engine }.shapeQuality (std::numeric_limits<float>::quiet_NaN())))
            << "mode " << mode;
    }
}

// Feeds pairs (k, -k) for frames k = 0, 1, 2... and returns the k each frame held.
std::vector<int> heldFrames (VaporaReverb& engine, int frames)
{
    VaporaReverbProbe probe { engine };
    std::vector<int> held;
    for (int k = 0; k < frames; ++k)
    {
        const auto out = probe.applyQualityHold (static_cast<float> (k), static_cast<float> (-k));
        EXPECT_EQ (out.right, -out.left);
        held.push_back (static_cast<int> (out.left));
    }
    return held;
}

TEST (QualityHold, HoldsEachModesNumberOfFrames)
{
    struct Case
    {
        const char* rule;
        int mode;
        std::vector<int> held;
    };
    const Case cases[] = {
        { "clean: transparent", 0, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "cold digital: transparent", 1, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "sunny tape: every other frame", 2, { 0, 0, 2, 2, 4, 4, 6, 6 } },
        { "cassette: every sixth frame", 3, { 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 12 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        auto engine = engineInMode (c.mode);
        EXPECT_EQ (heldFrames (engine, static_cast<int> (c.held.size())), c.held);
    }
}

TEST (QualityHold, CountdownSurvivesModeChanges)
{
    auto engine = engineInMode (3);
    VaporaReverbProbe probe { engine };
    ReverbSettings settings;
    int k = 0;
    const auto run = [&] (float quality, int frames) {
        settings.quality = quality;
        engine.updateSettings (settings);
        std::vector<int> held;
        for (int i = 0; i < frames; ++i, ++k)
            held.push_back (static_cast<int> (probe.applyQualityHold (static_cast<float> (k), 0.0f).left));
        return held;
    };

    EXPECT_EQ (run (3.0f, 2), (std::vector<int> { 0, 0 }));
    // Mode 2 lets the cassette countdown finish before taking its first pair.
    EXPECT_EQ (run (2.0f, 5), (std::vector<int> { 0, 0, 0, 0, 6 }));
    EXPECT_EQ (probe.holdCounter(), 1);
    // Modes 0 and 1 neither read nor change the counter...
    EXPECT_EQ (run (1.0f, 3), (std::vector<int> { 7, 8, 9 }));
    EXPECT_EQ (probe.holdCounter(), 1);
    // ...so mode 2 resumes where it stopped: one more frame of the pair mode 1 left.
    EXPECT_EQ (run (2.0f, 3), (std::vector<int> { 9, 11, 11 }));
}

TEST (QualityHold, PrepareRestartsTheHold)
{
    auto engine = engineInMode (3);
    heldFrames (engine, 3);
    engine.prepare (44100.0);
    VaporaReverbProbe probe { engine };
    EXPECT_EQ (probe.holdCounter(), 0);
    EXPECT_EQ (probe.applyQualityHold (5.0f, -5.0f).left, 5.0f); // a new pair at once
}

// The quantisers round with a hand-written helper; it must give std::round's bits.
TEST (NumberHelpers, RoundHalfAwayMatchesStdRoundBitForBit)
{
    using testing_support::bitsOf;
    const float edges[] = { 0.0f, -0.0f, 0.49999997f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, -0.3f, 8388607.5f,
                            -8388607.5f, 8388608.0f, 1.0e20f, -1.0e20f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
    for (const float v : edges)
        EXPECT_EQ (bitsOf (roundHalfAway (v)), bitsOf (std::round (v))) << v;
    EXPECT_TRUE (std::isnan (roundHalfAway (std::numeric_limits<float>::quiet_NaN())));

    testing_support::Lcg rng { 99 };
    for (int i = 0; i < 200000; ++i)
    {
        const float v = rng.bipolar() * std::exp2 (static_cast<float> (static_cast<int> (rng.next() % 60) - 30));
        ASSERT_EQ (bitsOf (roundHalfAway (v)), bitsOf (std::round (v))) << v;
    }
}

} // namespace
} // namespace kelvo::dsp
