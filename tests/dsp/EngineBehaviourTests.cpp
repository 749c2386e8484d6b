// End-to-end properties of the engine: silence, freeze, robustness against any
// input and any settings, and recovery from non-finite or overflowing input.

#include "ReverbProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

// Largest-magnitude test value that is still finite: it passes std::isfinite, yet doubling it or
// adding two of them gives 6.8e38, past the float maximum of about 3.403e38. It therefore
// exercises overflow inside the engine, which a check for non-finite input alone would not catch.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float huge = 3.4e38f;

TEST (EngineBehaviour, SilenceStaysExactlySilent)
{
    // The rule text only labels a failure through SCOPED_TRACE; the three numbers are copied into
    // the settings.
    struct Case
    {
        const char* rule;
        float quality;
        float mod;
        float freeze;
    };
    const Case cases[] = {
        { "clean", 0.0f, 0.0f, 0.0f },
        { "cold digital with full modulation", 1.0f, 1.0f, 0.0f },
        { "sunny tape, frozen", 2.0f, 0.3f, 1.0f },
        { "scorched cassette", 3.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // A new engine for each case, so that no state left by one case can hide or cause a
        // failure in the next.
        VaporaReverb engine;
        engine.prepare (48000.0);
        ReverbSettings settings;
        settings.quality = c.quality;
        settings.mod = c.mod;
        settings.freeze = c.freeze;
        // Pregain and wet are set high so that a tiny residue, such as a rounding offset, is
        // amplified rather than lost.
        settings.pregain = 4.0f;
        settings.wet = 2.0f;
        const auto out = runBlocks (engine, settings, std::vector<StereoFrame> (20000));
        for (size_t i = 0; i < out.size(); ++i)
        {
            // The bits are compared because -0.0f == 0.0f is true: a negative zero has the bits
            // 0x80000000 and fails here.
            ASSERT_EQ (bitsOf (out[i].left), 0u) << "frame " << i;
            ASSERT_EQ (bitsOf (out[i].right), 0u) << "frame " << i;
        }
    }
}

// Root mean square of both channels together over the frames from up to, but not including, to.
// The range must not be empty, or the division is 0 / 0. One frame of { 0.3, 0.4 } gives sqrt
// (0.25 / 2), about 0.354.
double rms (const std::vector<StereoFrame>& frames, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double (frames[i].left) * frames[i].left + double (frames[i].right) * frames[i].right;
    return std::sqrt (sum / double (2 * (to - from)));
}

// Stored values are truncated to 1/4096, so even a frozen tail fades in the end;
// but where decay 0.9 has died to exact silence, the frozen tail still rings.
TEST (EngineBehaviour, FreezeKeepsTheTailRingingLongAfterTheLongestDecayHasDied)
{
    constexpr double rate = 48000.0;
    std::vector<StereoFrame> input (static_cast<size_t> (rate * 4.5));
    Lcg rng { 21 };
    for (size_t i = 0; i < static_cast<size_t> (rate * 0.3); ++i)
        input[i] = { 0.3f * rng.bipolar(), 0.3f * rng.bipolar() };

    // Both renders get the same input and differ only in freeze, which holds from the first block,
    // while the noise is still arriving. With dry at 0 the level measured is that of the wet path
    // alone.
    const auto render = [&] (float freeze)
    {
        VaporaReverb engine;
        engine.prepare (rate);
        ReverbSettings settings;
        settings.dry = 0.0f;
        settings.wet = 1.0f;
        settings.time = 0.9f;
        settings.tone = 1.0f;
        settings.freeze = freeze;
        return runBlocks (engine, settings, input);
    };
    const auto decaying = render (0.0f);
    const auto frozen = render (1.0f);

    // The early window starts where the noise ends and lasts half a second; the late window is the
    // last half second of the 4.5.
    const auto early = static_cast<size_t> (rate * 0.3);
    const auto earlyTo = static_cast<size_t> (rate * 0.8);
    const auto late = static_cast<size_t> (rate * 4.0);
    // This shows that the decaying engine sounded at all; without it, an engine that puts out
    // nothing would pass the check for exact silence below. The last comparison is strict, so a
    // silent frozen engine fails it too (0 > 0 is false).
    EXPECT_GT (rms (decaying, early, earlyTo), 0.01);
    EXPECT_EQ (rms (decaying, late, input.size()), 0.0);
    EXPECT_GT (rms (frozen, late, input.size()), 0.3 * rms (frozen, early, earlyTo));
}

// Any settings (also outside their ranges), any block size, loud and quiet input:
// the output is always finite and within the saturator's limit.
TEST (EngineBehaviour, RandomSettingsNeverLeaveTheSaturatorsRange)
{
    // One engine runs through all 600 blocks, so each block starts from the state that the
    // previous settings and levels left behind.
    VaporaReverb engine;
    VaporaReverbProbe probe { engine };
    engine.prepare (44100.0);
    Lcg rng { 1234 };

    for (int block = 0; block < 600; ++block)
    {
        // Preparing again halfway, at another rate, covers an engine that already has a history.
        if (block == 300)
            engine.prepare (48000.0);

        // All values come from one seeded sequence, so a failing block number can be reproduced.
        // Adding, removing or reordering a draw changes every later block.
        ReverbSettings s;
        s.dry = rng.between (-0.5f, 2.5f);
        s.wet = rng.between (-0.5f, 2.5f);
        s.size = rng.between (-0.2f, 1.2f);
        s.time = rng.between (-0.2f, 1.2f);
        s.predelay = rng.between (-10.0f, 300.0f);
        s.tone = rng.between (-0.2f, 1.2f);
        s.diffusion = rng.between (-0.2f, 1.2f);
        s.lowcut = rng.between (0.0f, 1200.0f);
        s.pregain = rng.between (-1.0f, 5.0f);
        s.freeze = rng.between (0.0f, 1.0f) < 0.2f ? 1.0f : 0.0f;
        s.mod = rng.between (-0.2f, 1.2f);
        s.quality = rng.between (-1.0f, 4.0f);
        engine.updateSettings (s);

        const auto count = static_cast<size_t> (1 + rng.next() % 1024);
        // About one block in ten is driven at 1.0e6, far into saturation. The second draw happens
        // only in the other blocks.
        const float level = rng.between (0.0f, 1.0f) < 0.1f ? 1.0e6f : rng.between (0.0f, 4.0f);
        std::vector<StereoFrame> frames (count);
        for (auto& f : frames)
            f = { level * rng.bipolar(), level * rng.bipolar() };
        engine.process (frames.data(), static_cast<int> (count));

        for (size_t i = 0; i < count; ++i)
        {
            ASSERT_TRUE (std::isfinite (frames[i].left) && std::isfinite (frames[i].right)) << "block " << block;
            ASSERT_LE (std::fabs (frames[i].left), saturationLimit) << "block " << block;
            ASSERT_LE (std::fabs (frames[i].right), saturationLimit) << "block " << block;
        }
        // The state is checked apart from the output: a bounded output does not prove that what is
        // carried into the next block is finite.
        ASSERT_TRUE (probe.stateIsFinite()) << "block " << block;
    }
}

// The engine works in chunks inside a block; where the host cuts the stream must not
// show in the output, for any kernel set. Blocks of 512 are the reference.
TEST (EngineBehaviour, HowTheStreamIsCutIntoBlocksNeverChangesTheOutput)
{
    struct Case
    {
        const char* rule;
        float size;
        float mod;
        float quality;
    };
    const Case cases[] = {
        { "defaults", 0.75f, 0.0f, 1.0f },
        { "largest room, full modulation: the smear and the right delay reach every edge", 1.0f, 1.0f, 3.0f },
        { "smallest room, half modulation", 0.0f, 0.5f, 2.0f },
    };
    // These add up to 2364 frames, which is a multiple of neither 8 nor 256, so each round of the
    // list cuts the stream at new offsets. The 132300 input frames take 55 full rounds, and the
    // last block is clipped from 513 to 429.
    const int blockSizes[] = { 1, 7, 8, 255, 256, 257, 1000, 3, 64, 513 };

    Lcg rng { 99 };
    std::vector<StereoFrame> input (3 * 44100);
    input[0] = { 1.0f, -1.0f };
    for (size_t i = 1000; i < 20000; ++i)
        input[i] = { 0.5f * rng.bipolar(), 0.5f * rng.bipolar() };

    // Renders a copy of the input in place, asking nextBlockSize once per block; it must return
    // more than 0 or the loop makes no progress. Settings are updated before each block, so with
    // blocks of one frame this also requires that repeating unchanged settings has no effect on
    // the sound.
    const auto render = [&input] (const Case& c, const kernels::KernelSet& set, auto nextBlockSize)
    {
        VaporaReverb engine;
        engine.useKernels (set);
        engine.prepare (44100.0);
        ReverbSettings settings;
        settings.size = c.size;
        settings.mod = c.mod;
        settings.quality = c.quality;
        auto frames = input;
        for (size_t start = 0; start < frames.size();)
        {
            const size_t n = std::min (static_cast<size_t> (nextBlockSize()), frames.size() - start);
            engine.updateSettings (settings);
            engine.process (frames.data() + start, static_cast<int> (n));
            start += n;
        }
        return frames;
    };

    for (const auto& c : cases)
    {
        const auto reference = render (c, kernels::active(), [] { return 512; });
        for (const auto* set : runnableKernelSets())
        {
            SCOPED_TRACE (std::string (c.rule) + ", " + set->name);
            // Starts at 0 for each set, so that all sets get the same cuts.
            size_t next = 0;
            const auto cut = render (c, *set, [&] { return blockSizes[next++ % std::size (blockSizes)]; });
            for (size_t i = 0; i < input.size(); ++i)
            {
                ASSERT_EQ (bitsOf (cut[i].left), bitsOf (reference[i].left)) << "frame " << i;
                ASSERT_EQ (bitsOf (cut[i].right), bitsOf (reference[i].right)) << "frame " << i;
            }
        }
    }
}

// Noise with NaN, infinities and bursts of the largest floats in both channels,
// same and opposite signs, alternating, then noise again.
std::vector<StereoFrame> hostileInput()
{
    Lcg rng { 77 };
    std::vector<StereoFrame> frames;
    const auto addNoise = [&] (size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            frames.push_back ({ 0.5f * rng.bipolar(), 0.5f * rng.bipolar() });
    };
    addNoise (3000);
    frames.push_back ({ nan, 0.25f });
    addNoise (7);
    frames.push_back ({ 0.25f, inf });
    frames.push_back ({ -inf, -inf });
    frames.push_back ({ nan, nan });
    addNoise (500);
    for (int i = 0; i < 64; ++i)
        frames.push_back ({ huge, huge });
    for (int i = 0; i < 64; ++i)
        frames.push_back ({ huge, -huge });
    for (int i = 0; i < 64; ++i)
        frames.push_back ((i % 2) == 0 ? StereoFrame { huge, huge } : StereoFrame { -huge, -huge });
    frames.push_back ({ inf, huge });
    addNoise (3 * 48000);
    return frames;
}

struct HostileCase
{
    const char* rule;
    float mod;
    float quality;
    float pregain;
};
// The pregain decides where a burst overflows: 0.2 brings 3.4e38 down to 6.8e37, which is still
// finite, while 4 takes it past the float range at once.
const HostileCase hostileCases[] = {
    { "chorus off, clean", 0.0f, 0.0f, 0.2f },
    { "chorus off, full pregain", 0.0f, 1.0f, 4.0f },
    { "chorus on, cassette", 1.0f, 3.0f, 4.0f },
};

TEST (EngineRecovery, WithTheWetMixOffTheDryPathIsNeverDisturbed)
{
    const auto input = hostileInput();
    for (const auto& c : hostileCases)
    {
        SCOPED_TRACE (c.rule);
        VaporaReverb engine;
        engine.prepare (48000.0);
        ReverbSettings settings;
        settings.dry = 1.0f;
        // A mix of 0 does not by itself silence a broken wet path, since 0 times infinity or NaN
        // is NaN. The exact comparison below also needs softSaturate to turn NaN into a number,
        // because NaN never equals itself.
        settings.wet = 0.0f;
        settings.mod = c.mod;
        settings.quality = c.quality;
        settings.pregain = c.pregain;
        const auto out = runBlocks (engine, settings, input, 64);
        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_EQ (out[i].left, softSaturate (input[i].left)) << "frame " << i;
            ASSERT_EQ (out[i].right, softSaturate (input[i].right)) << "frame " << i;
        }
    }
}

// A non-finite sample enters the wet path as 0: the engine sounds exactly like one
// fed 0 in its place, except that the sample's own output is 0.
TEST (EngineRecovery, NonFiniteSamplesEnterTheWetPathAsSilence)
{
    const auto input = hostileInput();
    auto cleaned = input;
    // Each channel is cleaned by itself, so { nan, 0.25f } becomes { 0, 0.25f }. The huge bursts
    // are finite and stay, so both engines hear them.
    for (auto& f : cleaned)
    {
        f.left = std::isfinite (f.left) ? f.left : 0.0f;
        f.right = std::isfinite (f.right) ? f.right : 0.0f;
    }

    for (const auto& c : hostileCases)
    {
        SCOPED_TRACE (c.rule);
        ReverbSettings settings;
        settings.mod = c.mod;
        settings.quality = c.quality;
        settings.pregain = c.pregain;
        VaporaReverb a, b;
        a.prepare (48000.0);
        b.prepare (48000.0);
        const auto outA = runBlocks (a, settings, input, 64);
        const auto outB = runBlocks (b, settings, cleaned, 64);
        for (size_t i = 0; i < input.size(); ++i)
        {
            // On frame 3000 the left output must be 0 while the right must still match the second
            // engine.
            ASSERT_EQ (outA[i].left, std::isfinite (input[i].left) ? outB[i].left : 0.0f) << "frame " << i;
            ASSERT_EQ (outA[i].right, std::isfinite (input[i].right) ? outB[i].right : 0.0f) << "frame " << i;
        }
    }
}

TEST (EngineRecovery, OverflowingInputLeavesEveryStateFiniteAndTheTailRecovers)
{
    const auto input = hostileInput();
    for (const auto& c : hostileCases)
    {
        SCOPED_TRACE (c.rule);
        VaporaReverb engine;
        VaporaReverbProbe probe { engine };
        engine.prepare (48000.0);
        ReverbSettings settings;
        settings.mod = c.mod;
        settings.quality = c.quality;
        settings.pregain = c.pregain;
        settings.time = 0.0f;

        // A reference engine that heard silence in place of every non-finite or
        // overflowing sample.
        VaporaReverb reference;
        reference.prepare (48000.0);
        auto quiet = input;
        for (auto& f : quiet)
        {
            // Written as "less than" so that NaN, for which every comparison is false, is replaced
            // along with the infinities and the huge values.
            f.left = std::fabs (f.left) < 1.0e30f ? f.left : 0.0f;
            f.right = std::fabs (f.right) < 1.0e30f ? f.right : 0.0f;
        }

        // Largest difference over the last 24000 frames, from frame 123704 on, which is 120000
        // frames after the last hostile one. Noise is still playing there, so both engines are
        // compared while sounding.
        double lateDifference = 0.0;
        for (size_t start = 0; start < input.size(); start += 64)
        {
            const auto count = std::min<size_t> (64, input.size() - start);
            // process overwrites its buffer, so each engine gets its own copy of the block. The
            // last block holds 56 frames.
            std::vector<StereoFrame> block (input.begin() + long (start), input.begin() + long (start + count));
            std::vector<StereoFrame> quietBlock (quiet.begin() + long (start), quiet.begin() + long (start + count));
            engine.updateSettings (settings);
            engine.process (block.data(), int (count));
            reference.updateSettings (settings);
            reference.process (quietBlock.data(), int (count));
            ASSERT_TRUE (probe.stateIsFinite()) << "frame " << start;
            for (size_t i = 0; i < count; ++i)
            {
                // This has to come before the maximum below: std::max skips a NaN that is not its
                // first value, so a NaN difference would go unnoticed.
                ASSERT_TRUE (std::isfinite (block[i].left) && std::isfinite (block[i].right));
                if (start + i >= input.size() - 24000)
                    lateDifference =
                        std::max ({ lateDifference, std::fabs (double (block[i].left) - quietBlock[i].left),
                                    std::fabs (double (block[i].right) - quietBlock[i].right) });
            }
        }
        // With no tank feedback the engine forgets the burst: after a lone huge
        // sample the low-cut rings from about 1.7e38 down for a while (exactly as
        // computed, since it stays finite), and three seconds later nothing is left.
        EXPECT_EQ (lateDifference, 0.0);
    }
}

} // namespace
} // namespace kelvo::dsp
