// The engine frame: output saturation, ring sizing, predelay, input low-cut,
// control clamping, freeze and the degenerate blocks.

#include "ReverbProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

// Neither value can be tested by plain comparison with itself alike: inf equals inf, but nan
// equals nothing, so the cases below state the finite value each must turn into.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// With the wet gain at 0 the saturator gets the dry signal alone, so an expected output can be
// worked out from the input without knowing the reverb's tail.
ReverbSettings dryOnly()
{
    ReverbSettings s;
    s.dry = 1.0f;
    s.wet = 0.0f;
    return s;
}

// With the dry gain at 0 the input can reach the output only through the wet path, so frames
// before the first delayed sample must be exactly 0.
ReverbSettings wetOnly()
{
    ReverbSettings s;
    s.dry = 0.0f;
    s.wet = 1.0f;
    return s;
}

// The same seed, length and level give the same frames, which lets two engines be fed equal input.
// Braced initialisers are evaluated left to right, so each frame draws its left sample before its
// right.
std::vector<StereoFrame> noise (size_t frames, std::uint64_t seed, float level = 0.5f)
{
    Lcg rng { seed };
    std::vector<StereoFrame> out (frames);
    for (auto& f : out)
        f = { level * rng.bipolar(), level * rng.bipolar() };
    return out;
}

// Each case sends one frame through a new engine, so no earlier frame can colour the result. The
// rows separate huge finite sums, which stop at the limit, from sums that are not finite, which
// become 0: the largest float at gain 1 gives the limit, but at gain 2 it overflows to infinity
// and gives 0.
TEST (EngineOutput, SaturatorShapesTheDryWetSum)
{
    struct Case
    {
        const char* rule;
        float dry;
        float input;
        float expected;
    };
    const Case cases[] = {
        { "unity gain near zero", 1.0f, 0.0f, 0.0f },
        { "1.0 comes out as tanh(1.15) / 1.15", 1.0f, 1.0f, saturated (1.0f) },
        { "dry gain applies before the saturator", 2.0f, 0.5f, saturated (1.0f) },
        { "4 reaches the limit", 1.0f, 4.0f, saturationLimit },
        { "beyond 4 stays at the limit", 1.0f, 1.0e30f, saturationLimit },
        { "-4 or less gives the negative limit", 1.0f, -7.0f, -saturationLimit },
        { "largest float saturates", 1.0f, std::numeric_limits<float>::max(), saturationLimit },
        { "+inf sum becomes 0", 1.0f, inf, 0.0f },
        { "-inf sum becomes 0", 1.0f, -inf, 0.0f },
        { "NaN sum becomes 0", 1.0f, nan, 0.0f },
        { "a finite input overflowing the gain gives 0", 2.0f, std::numeric_limits<float>::max(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        VaporaReverb engine;
        engine.prepare (48000.0);
        auto settings = dryOnly();
        settings.dry = c.dry;
        engine.updateSettings (settings);
        // The right channel carries the negated input, so every row also checks that the curve is
        // odd. Where 0 is expected, its negation is -0, which compares equal to 0.
        StereoFrame frame { c.input, -c.input };
        engine.process (&frame, 1);
        EXPECT_EQ (frame.left, c.expected);
        EXPECT_EQ (frame.right, -c.expected);
    }
}

// The expected sizes follow from the rate. The predelay ring is a quarter second in whole frames
// plus 2, so 44100 gives 11025 + 2. The chorus ring is 0.06 s in whole frames plus 4, at least 8,
// so 90 gives 5 + 4 = 9. The boost is 0.035 s cut to whole frames: 44100 gives 1543.5, kept as
// 1543.
TEST (EngineFrame, RingsPredelayAndFreezeBoostFollowTheSampleRate)
{
    struct Case
    {
        const char* rule;
        double rate;
        size_t predelayRing;
        size_t chorusRing;
        int maxPredelay;
        int freezeBoost;
    };
    // At very low rates the ring also limits the delay. At a rate of 90, 250 ms is 22.5 samples,
    // which would round to 23, but the ring of 24 allows 22. At a rate of 3, 0.75 would round to
    // 1, but the ring of 2 allows 0.
    const Case cases[] = {
        { "48 kHz", 48000.0, 12002, 2884, 12000, 1680 },
        { "44.1 kHz", 44100.0, 11027, 2650, 11025, 1543 },
        { "a rate of 0 falls back to 32 kHz", 0.0, 8002, 1924, 8000, 1120 },
        { "a negative rate falls back to 32 kHz", -44100.0, 8002, 1924, 8000, 1120 },
        { "a rate of exactly 1 falls back to 32 kHz", 1.0, 8002, 1924, 8000, 1120 },
        { "a tiny rate keeps the minimum rings", 3.0, 2, 8, 0, 0 },
        { "one sample of predelay adds two frames", 4.0, 3, 8, 1, 0 },
        { "a chorus span under 5 frames gets 8", 80.0, 22, 8, 20, 2 },
        { "a chorus span of 5 frames gets 9", 90.0, 24, 9, 22, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        VaporaReverb engine;
        // The probe holds a reference, so it can be made before prepare and still shows the
        // engine's current state at each read.
        VaporaReverbProbe probe { engine };
        engine.prepare (c.rate);
        EXPECT_EQ (probe.predelay().ringSize(), c.predelayRing);
        EXPECT_EQ (probe.inputChorus().line().size(), c.chorusRing);

        // The settings go in after prepare, because the delay in samples and the boost length are
        // both worked out from the rate. A new engine is not frozen, so freeze at 1 counts as a
        // rising switch and starts the boost.
        ReverbSettings settings;
        settings.predelay = 250.0f;
        settings.freeze = 1.0f;
        engine.updateSettings (settings);
        EXPECT_EQ (probe.predelay().delaySamples(), c.maxPredelay);
        EXPECT_EQ (probe.freezeInjectCounter(), c.freezeBoost);
    }
}

// With modulation off the wet path is time-invariant, so a predelay of d samples
// must shift the whole wet output by exactly d frames.
TEST (EnginePredelay, ShiftsTheWetOutputByTheRoundedNumberOfSamples)
{
    struct Case
    {
        const char* rule;
        double rate; // 0: never prepared
        float predelayMs;
        int expectedShift;
    };
    // Samples are milliseconds times rate over 1000, with halves rounded up: 0.03125 ms at 16 kHz
    // is 0.5 and gives 1, while 0.031 ms is 0.496 and gives 0.
    const Case cases[] = {
        { "before prepare the one-frame ring delays by exactly one frame", 0.0, 10.0f, 1 },
        { "1 ms at 48 kHz is 48 samples", 48000.0, 1.0f, 48 },
        { "exactly half a sample rounds up", 16000.0, 0.03125f, 1 },
        { "just under half a sample is no delay", 16000.0, 0.031f, 0 },
        { "250 ms at 44.1 kHz is 11025 samples", 44100.0, 250.0f, 11025 },
        { "more than 250 ms acts as 250", 44100.0, 900.0f, 11025 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // The extra 3000 frames leave something to compare after even the longest shift. Noise
        // fills the first 600 frames and the rest is silence, so the comparison covers both the
        // driven sound and the tail left to itself.
        auto input = noise (static_cast<size_t> (c.expectedShift) + 3000, 7);
        for (size_t i = 600; i < input.size(); ++i)
            input[i] = {};

        // Each call builds its own engine, so both renders start from the same state and differ in
        // predelay alone. A rate of 0 skips prepare, which tests the ring an engine has from
        // construction.
        const auto render = [&] (float predelayMs)
        {
            VaporaReverb engine;
            if (c.rate > 0.0)
                engine.prepare (c.rate);
            auto settings = wetOnly();
            settings.predelay = predelayMs;
            return runBlocks (engine, settings, input);
        };
        const auto plain = render (0.0f);
        const auto delayed = render (c.predelayMs);

        const auto shift = static_cast<size_t> (c.expectedShift);
        // Until the first delayed frame arrives the network has been fed nothing but zeros, so the
        // output must be exactly 0, not merely quiet.
        for (size_t i = 0; i < shift; ++i)
            ASSERT_EQ (delayed[i].left, 0.0f) << "frame " << i;
        // Two silent renders would match at any shift, so the case also demands at least one
        // non-zero sample.
        bool anySound = false;
        for (size_t i = shift; i < input.size(); ++i)
        {
            // Exact equality is fair here: the later render does the same arithmetic on the same
            // values, just shifted in time.
            ASSERT_EQ (delayed[i].left, plain[i - shift].left) << "frame " << i;
            ASSERT_EQ (delayed[i].right, plain[i - shift].right) << "frame " << i;
            anySound = anySound || delayed[i].left != 0.0f;
        }
        EXPECT_TRUE (anySound);
    }
}

// The coefficient is rc / (rc + dt), with rc = 1 / (2 pi f) and dt one sample period. At 80 Hz and
// 48 kHz, rc is about 0.00198944 and dt about 0.00002083, which gives about 0.98964.
TEST (EngineLowCut, CoefficientFollowsCornerAndRate)
{
    struct Case
    {
        const char* rule;
        double rate;
        float lowcutHz;
        double expectedHz; // after clamping
    };
    const Case cases[] = {
        { "default corner at 48 kHz", 48000.0, 80.0f, 80.0 },
        { "1 kHz at 44.1 kHz", 44100.0, 1000.0f, 1000.0 },
        { "below 20 Hz acts as 20", 48000.0, 5.0f, 20.0 },
        { "above 1 kHz acts as 1 kHz", 96000.0, 5000.0f, 1000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        VaporaReverb engine;
        VaporaReverbProbe probe { engine };
        engine.prepare (c.rate);
        ReverbSettings settings;
        settings.lowcut = c.lowcutHz;
        engine.updateSettings (settings);

        // The expected value is worked out in double from the corner after clamping. The tolerance
        // of 2e-7 is a little over three single-precision steps just below 1, enough for rounding
        // but far too small to hide a wrong corner.
        const double rc = 1.0 / (c.expectedHz * 2.0 * 3.14159265358979);
        const double dt = 1.0 / c.rate;
        EXPECT_NEAR (probe.lowCut().coefficient(), rc / (dt + rc), 2.0e-7);
    }
}

TEST (EngineLowCut, IsAOnePoleHighPassOnTheMonoSum)
{
    // The filter is driven directly, without an engine. The checks follow y = c * (previous y + x
    // - previous x), starting from zero state, where x is the mean of the two channels.
    LowCut lowCut;
    lowCut.setCorner (80.0f, 48000.0);
    const float c = lowCut.coefficient();

    // A step of mono value 0.5 (from an unbalanced frame) decays by c per sample.
    const StereoFrame step { 0.25f, 0.75f };
    const float y0 = lowCut.process (step);
    // Both previous values are 0, so a single product remains and can be compared exactly. The
    // later steps add and subtract first, so they allow for rounding.
    EXPECT_EQ (y0, c * 0.5f);
    const float y1 = lowCut.process (step);
    // The input no longer changes, so its difference is 0 and just the decay is left: with c near
    // 0.98964, the output goes from about 0.4948 to 0.4897 and then 0.4846.
    EXPECT_FLOAT_EQ (y1, c * y0);
    const float y2 = lowCut.process (step);
    EXPECT_FLOAT_EQ (y2, c * y1);

    // Back to silence: the negative step.
    const float y3 = lowCut.process ({});
    // The input falls by 0.5 while the output still holds about 0.4846, so the result is slightly
    // negative, about -0.0152.
    EXPECT_FLOAT_EQ (y3, c * (y2 - 0.5f));
}

TEST (EngineControls, AreClampedWhereTheyAreStored)
{
    using Getter = std::function<float (const VaporaReverbProbe&)>;
    // Each row changes one control from its default and reads back the stored value. Keeping the
    // reader next to the setter lets one loop cover controls with different ranges.
    struct Case
    {
        const char* rule;
        std::function<void (ReverbSettings&)> set;
        Getter get;
        float expected;
    };
    const Getter reverbTime = [] (const VaporaReverbProbe& p) { return p.reverbTime(); };
    const Getter darkness = [] (const VaporaReverbProbe& p) { return p.darkness(); };
    const Getter sizeFactor = [] (const VaporaReverbProbe& p) { return p.sizeFactor(); };

    const Case cases[] = {
        { "time 0.999 acts as 0.9", [] (ReverbSettings& s) { s.time = 0.999f; }, reverbTime, 0.9f },
        { "time below 0 acts as 0", [] (ReverbSettings& s) { s.time = -1.0f; }, reverbTime, 0.0f },
        { "tone 1 gives darkness 0", [] (ReverbSettings& s) { s.tone = 1.0f; }, darkness, 0.0f },
        { "tone 0 gives darkness 1", [] (ReverbSettings& s) { s.tone = 0.0f; }, darkness, 1.0f },
        { "tone above 1 gives darkness 0", [] (ReverbSettings& s) { s.tone = 3.0f; }, darkness, 0.0f },
        { "size 0 gives factor 0.35", [] (ReverbSettings& s) { s.size = -2.0f; }, sizeFactor, 0.35f },
        { "size 1 gives factor 1", [] (ReverbSettings& s) { s.size = 9.0f; }, sizeFactor, 1.0f },
        { "dry at most 2", [] (ReverbSettings& s) { s.dry = 3.0f; },
          [] (const VaporaReverbProbe& p) { return p.dryGain(); }, 2.0f },
        { "wet at least 0", [] (ReverbSettings& s) { s.wet = -1.0f; },
          [] (const VaporaReverbProbe& p) { return p.wetGain(); }, 0.0f },
        { "wet at most 2", [] (ReverbSettings& s) { s.wet = 2.5f; },
          [] (const VaporaReverbProbe& p) { return p.wetGain(); }, 2.0f },
        { "tone below 0 gives darkness 1", [] (ReverbSettings& s) { s.tone = -0.5f; }, darkness, 1.0f },
        { "negative predelay acts as 0", [] (ReverbSettings& s) { s.predelay = -5.0f; },
          [] (const VaporaReverbProbe& p) { return p.predelayMs(); }, 0.0f },
        { "pregain at least 0", [] (ReverbSettings& s) { s.pregain = -1.0f; },
          [] (const VaporaReverbProbe& p) { return p.pregain(); }, 0.0f },
        { "predelay at most 250 ms", [] (ReverbSettings& s) { s.predelay = 400.0f; },
          [] (const VaporaReverbProbe& p) { return p.predelayMs(); }, 250.0f },
        { "diffusion at most 1", [] (ReverbSettings& s) { s.diffusion = 1.5f; },
          [] (const VaporaReverbProbe& p) { return p.diffusion(); }, 1.0f },
        { "lowcut at least 20 Hz", [] (ReverbSettings& s) { s.lowcut = 1.0f; },
          [] (const VaporaReverbProbe& p) { return p.lowcutHz(); }, 20.0f },
        { "pregain at most 4", [] (ReverbSettings& s) { s.pregain = 10.0f; },
          [] (const VaporaReverbProbe& p) { return p.pregain(); }, 4.0f },
        { "mod at most 1", [] (ReverbSettings& s) { s.mod = 2.0f; },
          [] (const VaporaReverbProbe& p) { return p.modAmount(); }, 1.0f },
        { "a NaN control reads as its low end", [] (ReverbSettings& s) { s.time = nan; }, reverbTime, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // The engine is not prepared, so the clamping must hold for settings that arrive before
        // any sample rate is known.
        VaporaReverb engine;
        VaporaReverbProbe probe { engine };
        ReverbSettings settings;
        c.set (settings);
        engine.updateSettings (settings);
        // The comparison is exact, so a limit must be met to the last bit. A NaN that got through
        // would fail too, since it equals nothing.
        EXPECT_EQ (c.get (probe), c.expected);
    }
}

TEST (EngineControls, QualityRoundsHalvesAwayFromZeroThenClamps)
{
    struct Case
    {
        float value;
        int mode;
    };
    // 0.5 and 2.5 tell this rounding from rounding halves to even, which would give 0 and 2. NaN
    // must be settled before the conversion to int, which C++ leaves undefined for it.
    const Case cases[] = {
        { 1.5f, 2 }, { 2.5f, 3 }, { -0.4f, 0 }, { 7.0f, 3 }, { 0.49f, 0 }, { 0.5f, 1 }, { -3.0f, 0 }, { nan, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        VaporaReverb engine;
        ReverbSettings settings;
        settings.quality = c.value;
        engine.updateSettings (settings);
        EXPECT_EQ (VaporaReverbProbe { engine }.quality(), c.mode);
    }
}

// The steps depend on each other: each expected countdown starts from where the last block left
// it, so adding or resizing a block changes the numbers after it.
TEST (EngineFreeze, EngagesOnARisingSwitchOnly)
{
    VaporaReverb engine;
    VaporaReverbProbe probe { engine };
    engine.prepare (48000.0);

    ReverbSettings settings;
    auto frames = runBlocks (engine, settings, noise (4800, 3));
    const float left = probe.dampLeft();
    const float right = probe.dampRight();
    // Scaling 0 by 0.35 gives 0 again, so the engagement check would prove nothing unless both
    // states were first non-zero.
    ASSERT_NE (left, 0.0f);
    ASSERT_NE (right, 0.0f);

    // Engage: states scaled by 0.35, fresh 35 ms boost (the network's feedback while
    // frozen is the network's own rule, tested there; the reference scenarios hear it).
    settings.freeze = 1.0f;
    engine.updateSettings (settings);
    EXPECT_TRUE (probe.frozen());
    EXPECT_EQ (probe.dampLeft(), left * 0.35f);
    EXPECT_EQ (probe.dampRight(), right * 0.35f);
    EXPECT_EQ (probe.freezeInjectCounter(), 1680);

    // Held on: no second engagement; the boost counts down one per frame.
    frames = noise (100, 4);
    // Process is called directly, so the settings are applied just where the test says. The 100
    // frames take the countdown from 1680 to 1580; a second engagement would put it back to 1680
    // and scale the states again.
    engine.process (frames.data(), 100);
    const float heldLeft = probe.dampLeft();
    engine.updateSettings (settings);
    EXPECT_EQ (probe.freezeInjectCounter(), 1580);
    EXPECT_EQ (probe.dampLeft(), heldLeft);

    // Off (0.5 or less): the running boost runs out on its own.
    settings.freeze = 0.5f;
    engine.updateSettings (settings);
    EXPECT_FALSE (probe.frozen());
    engine.process (frames.data(), 100);
    EXPECT_EQ (probe.freezeInjectCounter(), 1480);

    // 2000 frames are more than the 1480 left, so this also shows that the countdown stops at 0
    // and does not go negative.
    frames = noise (2000, 5);
    engine.process (frames.data(), 2000);
    EXPECT_EQ (probe.freezeInjectCounter(), 0);

    // On again (anything above 0.5): engages again.
    const float beforeAgain = probe.dampLeft();
    settings.freeze = 0.5001f;
    engine.updateSettings (settings);
    EXPECT_EQ (probe.freezeInjectCounter(), 1680);
    EXPECT_EQ (probe.dampLeft(), beforeAgain * 0.35f);

    // Prepare while frozen: still frozen, and the next block does not engage again
    // (it would restart the boost at 44.1 kHz length).
    engine.prepare (44100.0);
    EXPECT_TRUE (probe.frozen());
    EXPECT_EQ (probe.dampLeft(), 0.0f);
    engine.updateSettings (settings);
    EXPECT_EQ (probe.freezeInjectCounter(), 1680);
}

// Apart from the controls and freeze, prepare leaves nothing of the past: an engine
// prepared again sounds exactly like a new one.
TEST (EngineFrame, PrepareClearsEverySignalState)
{
    // Modulation, predelay and size are set so that the oscillators move and the delay lines fill,
    // giving the first run plenty to leave behind.
    ReverbSettings settings;
    settings.mod = 0.8f;
    settings.quality = 3.0f;
    settings.predelay = 20.0f;
    settings.size = 1.0f;

    VaporaReverb used;
    // The first run uses another rate, so the second prepare must resize the rings as well as
    // clear them: the predelay ring goes from 11027 frames to 12002.
    used.prepare (44100.0);
    runBlocks (used, settings, noise (10000, 31));
    used.prepare (48000.0);

    VaporaReverb fresh;
    fresh.prepare (48000.0);

    // Both engines get the same settings and input, so any difference comes from leftover state.
    // The 6000 frames run well past the predelay, which is 960 samples at 48 kHz.
    const auto input = noise (6000, 32);
    const auto a = runBlocks (used, settings, input);
    const auto b = runBlocks (fresh, settings, input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Comparing bits is stricter than comparing values: it also tells 0 from -0.
        ASSERT_EQ (bitsOf (a[i].left), bitsOf (b[i].left)) << "frame " << i;
        ASSERT_EQ (bitsOf (a[i].right), bitsOf (b[i].right)) << "frame " << i;
    }
}

TEST (EngineFrame, NullOrEmptyBlocksChangeNothing)
{
    VaporaReverb engine;
    engine.prepare (48000.0);
    ReverbSettings settings;
    settings.mod = 0.6f;
    settings.quality = 3.0f;
    runBlocks (engine, settings, noise (1000, 11));

    // The copy is taken after the warm-up and before the empty calls, so it keeps the state the
    // engine must still have afterwards.
    VaporaReverb untouched = engine;
    StereoFrame frames[3] = { { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.5f, 0.6f } };
    // A null pointer with a positive count, a valid pointer with a count of 0 and one with a
    // negative count must each return without touching the frames or the state.
    engine.process (nullptr, 3);
    engine.process (frames, 0);
    engine.process (frames, -5);
    EXPECT_EQ (frames[0].left, 0.1f);
    EXPECT_EQ (frames[2].right, 0.6f);

    // Unchanged frames do not prove unchanged state. A write position or oscillator phase moved by
    // an empty call would show up as a difference in this later sound.
    const auto more = noise (3000, 12);
    const auto a = runBlocks (engine, settings, more);
    const auto b = runBlocks (untouched, settings, more);
    for (size_t i = 0; i < more.size(); ++i)
    {
        ASSERT_EQ (bitsOf (a[i].left), bitsOf (b[i].left)) << "frame " << i;
        ASSERT_EQ (bitsOf (a[i].right), bitsOf (b[i].right)) << "frame " << i;
    }
}

} // namespace
} // namespace kelvo::dsp
