// Quality shaping: the four characters of the wet signal and the sample-and-hold.

#include "ReverbProbe.h"

#include "dsp/QualityModes.h"
#include "dsp/QualityShaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelvo::dsp
{
namespace
{
// Pins down the wet-signal shaper and the sample-and-hold, first alone and then inside the engine.
// Shaping is checked twice, against hand-picked grid values and against a double-precision model
// swept over the input range. The hold tests feed numbered frames through one helper, so each
// output tells which frame was held and when the countdown reloaded. Counter state carries over
// between calls on the same hold object, so the order of those calls matters. The last test runs
// the whole engine and reads the counter through a probe.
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
    // Expected values are whole grid steps. Cold digital at 0.5 gives tanh(0.54) / 1.08 * 4096,
    // about 1869.7, hence 1870. The cassette's 0.001 lands on mu-law step 5 of 127, but after the
    // drive it is only about 0.34 of a 1/256 step, so it rounds to 0.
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
        // Exact comparison works because every grid size is a power of two, so the expected
        // fractions have exact float values.
        EXPECT_EQ (QualityShaping::shape (c.input, c.mode), c.expected);
    }
}

// The whole transfer curve of each shaping mode against the same formulas in double
// precision. Points whose reference lies within reach of a single-precision rounding
// step of a half-way value are skipped, since either neighbour is then right.
TEST (QualityShaping, FollowsEachModesCurveAcrossItsWholeRange)
{
    const auto nearHalf = [] (double v, double tolerance) { return std::fabs (v - std::floor (v) - 0.5) < tolerance; };
    const auto roundAway = [] (double v) { return std::round (v); };

    struct Mode
    {
        const char* name;
        int mode;
        double drive;
        double makeDown;
        double steps;
        bool muLaw;
    };
    // These constants must match the shaper's own. Without mu-law the output is bounded by steps /
    // makeDown, such as 4096 / 1.08, about 3793 steps.
    const Mode modes[] = {
        { "cold digital", 1, 1.08, 1.08, 4096.0, false },
        { "sunny tape", 2, 1.35, 1.15, 8192.0, false },
        { "scorched cassette", 3, 1.85, 1.35, 256.0, true },
    };

    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        int compared = 0;
        for (int i = -3000; i <= 3000; ++i)
        {
            const float x = static_cast<float> (i) / 2000.0f; // -1.5 to 1.5
            // Starts from the already rounded float, so both sides see the same input.
            double e = x;
            if (m.muLaw)
            {
                const double c = std::clamp (double (x), -1.0, 1.0);
                const double compressed = 127.0 * std::log1p (255.0 * std::fabs (c)) / std::log1p (255.0);
                // A different choice here would move q by a whole 1/127, far more than the final
                // grid could hide.
                if (nearHalf (compressed, 1.0e-4))
                    continue;
                const double q = std::copysign (roundAway (compressed), c) / 127.0;
                // Inverts the compression, as 1 + 255 is 2 to the 8th. For x = 0.1 the compressed
                // value 75.06 becomes 75, which expands to about 0.0997 and ends at step 35 of
                // 256.
                e = std::copysign ((std::exp2 (8.0 * std::fabs (q)) - 1.0) / 255.0, q);
            }
            const double scaled = std::tanh (m.drive * e) / m.makeDown * m.steps;
            // Scaled values reach about 6880, where neighbouring floats lie about 0.0005 apart, so
            // the tolerance covers some four of them.
            if (nearHalf (scaled, 2.0e-3))
                continue;
            ++compared;
            ASSERT_EQ (QualityShaping::shape (x, m.mode), static_cast<float> (roundAway (scaled) / m.steps))
                << "x = " << x;
        }
        // Of 6001 points at most 100 may be skipped, so the skips cannot empty the test.
        EXPECT_GT (compared, 5900);
    }
}

TEST (QualityShaping, NaNPassesThroughEveryMode)
{
    // NaN compares unequal even to itself, so isnan has to stand in for EXPECT_EQ.
    for (int mode = 0; mode < qualityModeCount; ++mode)
        EXPECT_TRUE (std::isnan (QualityShaping::shape (std::numeric_limits<float>::quiet_NaN(), mode)))
            << "mode " << mode;
}

// Feeds pairs (k, -k) for frames k = first, first + 1... and returns the k each frame held.
std::vector<int> heldFrames (QualityHold& hold, int holdFrames, int frames, int first = 0)
{
    std::vector<int> held;
    for (int k = first; k < first + frames; ++k)
    {
        const auto out = hold.process (static_cast<float> (k), static_cast<float> (-k), holdFrames);
        // Mirrored channels show that both sides were taken from the same frame. Frame 0 passes
        // too, since 0 equals -0.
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
        QualityHold hold;
        const int holdFrames = qualityModes[static_cast<size_t> (c.mode)].holdFrames;
        // The length of the expected list sets how many frames are fed; the cassette's 13 reach
        // the third pair taken.
        EXPECT_EQ (heldFrames (hold, holdFrames, static_cast<int> (c.held.size())), c.held);
    }
}

TEST (QualityHold, CountdownSurvivesChangesOfTheHoldLength)
{
    QualityHold hold;
    // Frame 0 loads 6 and counts down to 5, frame 1 to 4, which leaves four more frames of the
    // first pair.
    EXPECT_EQ (heldFrames (hold, 6, 2, 0), (std::vector<int> { 0, 0 }));
    // A hold of 2 lets a countdown of 6 finish before taking its first pair.
    EXPECT_EQ (heldFrames (hold, 2, 5, 2), (std::vector<int> { 0, 0, 0, 0, 6 }));
    EXPECT_EQ (hold.counter(), 1);
    // A hold of 1 neither reads nor changes the counter...
    EXPECT_EQ (heldFrames (hold, 1, 3, 7), (std::vector<int> { 7, 8, 9 }));
    // The held pair is still replaced during a hold of 1, which is why frame 10 below returns 9
    // and not 6.
    EXPECT_EQ (hold.counter(), 1);
    // ...so a hold of 2 resumes where it stopped: one more frame of the last pair.
    EXPECT_EQ (heldFrames (hold, 2, 3, 10), (std::vector<int> { 9, 11, 11 }));
}

TEST (QualityHold, PrepareRestartsTheHold)
{
    auto engine = engineInMode (3);
    std::vector<StereoFrame> frames (3, StereoFrame { 0.5f, 0.5f });
    engine.process (frames.data(), 3);
    VaporaReverbProbe probe { engine };
    // Six minus three processed frames. Without a running countdown here, the zero after prepare
    // would prove nothing.
    ASSERT_EQ (probe.qualityHold().counter(), 3);
    engine.prepare (44100.0);
    EXPECT_EQ (probe.qualityHold().counter(), 0); // a new pair at once
}

} // namespace
} // namespace kelvo::dsp
