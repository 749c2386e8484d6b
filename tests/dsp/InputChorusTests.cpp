// The input chorus: bypass, mix and level, the swing of its delays, and its
// behaviour before the rings are sized.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

// A chorus at 48 kHz, or as it stands before prepare (the engine's rate is then 32 kHz).
struct Chorus
{
    InputChorus stage;
    InputChorus::Controls controls;

    explicit Chorus (float mod, bool prepared = true)
    {
        const double rate = prepared ? 48000.0 : 32000.0;
        if (prepared)
            stage.prepare (rate);
        controls = InputChorus::controlsFor (mod, rate);
    }

    StereoFrame process (StereoFrame in) { return stage.process (in, controls, kernels::active()); }
};

TEST (InputChorus, AtOrBelowTheThresholdPassesThroughButKeepsRecording)
{
    for (const float mod : { 0.0f, 0.0001f, -1.0f })
    {
        SCOPED_TRACE (mod);
        Chorus chorus { mod };
        Lcg rng { 5 };
        for (size_t i = 0; i < 50; ++i)
        {
            const StereoFrame in { rng.bipolar(), rng.bipolar() };
            const auto out = chorus.process (in);
            ASSERT_EQ (bitsOf (out.left), bitsOf (in.left));
            ASSERT_EQ (bitsOf (out.right), bitsOf (in.right));
            ASSERT_EQ (chorus.stage.line()[i].left, in.left);
            ASSERT_EQ (chorus.stage.line()[i].right, in.right);
        }
        EXPECT_EQ (chorus.stage.writeIndex(), 50);
        EXPECT_EQ (chorus.stage.lfoPhase(), 0.0f);
    }
}

// A step from silence to a constant shows the mix while the taps still read
// silence, and the level once they read the constant.
TEST (InputChorus, MixAndLevelFollowTheModulationAmount)
{
    struct Case
    {
        const char* rule;
        float mod;
        float mix;
        float gain;
    };
    const Case cases[] = {
        { "just above the threshold: mix about 0.08, gain about 1", 0.0002f, 0.080084f, 0.999984f },
        { "mod 0.5: mix 0.29, gain 0.96", 0.5f, 0.29f, 0.96f },
        { "mod 1: mix 0.5, gain 0.92", 1.0f, 0.5f, 0.92f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        Chorus chorus { c.mod };
        const StereoFrame constant { 0.5f, -0.5f };

        const auto first = chorus.process (constant);
        EXPECT_NEAR (first.left, saturated (c.gain * 0.5f * (1.0f - c.mix)), 1.0e-6f);
        EXPECT_NEAR (first.right, -saturated (c.gain * 0.5f * (1.0f - c.mix)), 1.0e-6f);

        for (int i = 0; i < 3000; ++i)
            chorus.process (constant);
        const auto settled = chorus.process (constant);
        EXPECT_NEAR (settled.left, saturated (c.gain * 0.5f), 1.0e-6f);
        EXPECT_NEAR (settled.right, -saturated (c.gain * 0.5f), 1.0e-6f);
    }
}

TEST (InputChorus, TurningModulationUpReadsThePastRecordedInBypass)
{
    Chorus chorus { 0.0f };
    for (int i = 0; i < 3000; ++i)
        chorus.process ({ 0.5f, 0.5f });

    chorus.controls = InputChorus::controlsFor (1.0f, 48000.0);
    const auto out = chorus.process ({ 0.5f, 0.5f });
    EXPECT_FLOAT_EQ (out.left, saturated (0.46f));
    EXPECT_FLOAT_EQ (out.right, saturated (0.46f));
}

// At mod 1 the delays swing 7.2 +- 7 ms in opposite phase. With the oscillator
// started just before the left channel's crest, an impulse is heard on the left
// after about 14.2 ms (681.6 frames at 48 kHz) and on the right after about
// 0.24 ms (where its sine is at -0.994).
TEST (InputChorus, DelaysSwingInOppositePhaseAroundSevenMilliseconds)
{
    Chorus chorus { 1.0f };
    chorus.stage.setLfoPhase (0.2319f);

    std::vector<int> heardLeft, heardRight;
    for (int frame = 0; frame < 1000; ++frame)
    {
        const float in = frame == 0 ? 1.0f : 0.0f;
        const auto out = chorus.process ({ in, in });
        if (frame > 0 && out.left != 0.0f)
            heardLeft.push_back (frame);
        if (frame > 0 && out.right != 0.0f)
            heardRight.push_back (frame);
    }

    ASSERT_FALSE (heardLeft.empty());
    ASSERT_FALSE (heardRight.empty());
    EXPECT_GE (heardLeft.front(), 680);
    EXPECT_LE (heardLeft.back(), 683);
    EXPECT_GE (heardRight.front(), 10);
    EXPECT_LE (heardRight.back(), 13);
}

// The increment is rounded to single precision once, and the phase advances by a
// single-precision addition of it. From this phase at 48 kHz and mod 0.2, adding the
// same increment in double and rounding the sum lands one ulp lower (0x3a838247).
TEST (InputChorus, PhaseAdvancesBySinglePrecisionAdditionOfTheRoundedIncrement)
{
    Chorus chorus { 0.2f };
    float start;
    const std::uint32_t startBits = 0x3a8255b0u;
    std::memcpy (&start, &startBits, sizeof start);
    chorus.stage.setLfoPhase (start);

    chorus.process ({ 0.1f, -0.1f });

    EXPECT_EQ (bitsOf (chorus.stage.lfoPhase()), 0x3a838248u);
}

TEST (InputChorus, BeforePrepareTheOneFrameRingReadsTheFrameJustStored)
{
    for (const float mod : { 1.0f, 0.5f })
    {
        SCOPED_TRACE (mod);
        Chorus chorus { mod, false };
        const float gain = 1.0f - 0.08f * mod;
        Lcg rng { 9 };
        for (int i = 0; i < 20; ++i)
        {
            const StereoFrame in { rng.bipolar(), rng.bipolar() };
            const auto out = chorus.process (in);
            EXPECT_FLOAT_EQ (out.left, saturated (gain * in.left));
            EXPECT_FLOAT_EQ (out.right, saturated (gain * in.right));
        }
    }
}

} // namespace
} // namespace kelvo::dsp
