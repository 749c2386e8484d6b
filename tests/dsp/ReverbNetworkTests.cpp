// The delay memory and the reverb network: cell quantisation, cursor addressing,
// tap geometry, modulated read positions and the figure-eight tank.

#include "EngineTestSupport.h"

#include "dsp/DelayMemory.h"
#include "dsp/ReverbNetwork.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using testing_support::bitsOf;
using testing_support::Lcg;

// The size factor the engine derives from a room size, in single precision.
float sizeFactorOf (float size)
{
    return size * 0.65f + 0.35f;
}

// The network's controls at 48 kHz; the rest as the parameters' defaults leave them.
ReverbNetwork::Controls controlsWith (float sizeFactor, float modAmount = 0.0f, float darkness = 0.55f,
                                      bool frozen = false, float reverbTime = 0.75f, float diffusion = 0.7f)
{
    return ReverbNetwork::controlsFor ({ diffusion, darkness, reverbTime, sizeFactor, modAmount, frozen }, 48000.0);
}
TEST (DelayMemory, StoresTwelveFractionalBitsTruncatedAndClipped)
{
    struct Case
    {
        const char* rule;
        float stored;
        float readBack;
    };
    const Case cases[] = {
        { "0.3 is shortened to the step below", 0.3f, 1228.0f / 4096.0f },
        { "-0.3 truncates toward zero", -0.3f, -1228.0f / 4096.0f },
        { "just below -1/4096 truncates to 0, not down", -0.00024f, 0.0f },
        { "a whole step is kept", 1.0f / 4096.0f, 1.0f / 4096.0f },
        { "less than a step is 0", 0.0002f, 0.0f },
        { "10 clips to 32767/4096", 10.0f, 32767.0f / 4096.0f },
        { "-10 clips to -8", -10.0f, -8.0f },
        { "+inf clips to the top", std::numeric_limits<float>::infinity(), 32767.0f / 4096.0f },
        { "-inf clips to -8", -std::numeric_limits<float>::infinity(), -8.0f },
        { "NaN is stored as 0", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        DelayMemory memory;
        memory.writeTap (42, 1.0f); // a non-zero cell first, so storing 0 is seen
        memory.writeTap (42, c.stored);
        EXPECT_EQ (memory.readTap (42), c.readBack);
    }
}

TEST (DelayMemory, AValueWrittenAtAnOffsetMovesUpOneCellPerStepAcrossTheWrap)
{
    // Steps frame by frame, and in chunks that make the window slide back to the top.
    for (const int chunk : { 1, 7, 256 })
    {
        SCOPED_TRACE (chunk);
        DelayMemory memory;
        memory.writeTap (16380, 0.5f);
        memory.writeTap (3, -0.25f);
        for (int steps = 0; steps < 5000; steps += chunk)
            chunk == 1 ? memory.stepCursor() : static_cast<void> (memory.advance (chunk));
        const int moved = (5000 + chunk - 1) / chunk * chunk;

        EXPECT_EQ (memory.readTap (16380 + moved), 0.5f); // offsets wrap modulo 16384
        EXPECT_EQ (memory.readTap (16380 + moved - 16384), 0.5f);
        EXPECT_EQ (memory.readTap (3 + moved), -0.25f);
        EXPECT_EQ (memory.readTap (2 + moved), 0.0f);
    }
}

TEST (DelayMemory, InterpolatedReadBlendsTowardTheNextCell)
{
    DelayMemory memory;
    memory.writeTap (105, 0.25f);
    memory.writeTap (106, 0.75f);

    EXPECT_EQ (memory.readTapInterpolated (100, 5.0f), 0.25f);
    EXPECT_EQ (memory.readTapInterpolated (100, 5.25f), 0.375f);
    EXPECT_EQ (memory.readTapInterpolated (99, 6.5f), 0.5f);
    EXPECT_EQ (memory.readTapInterpolated (100, 6.5f), 0.375f); // toward the empty cell 107
}

TEST (ReverbNetwork, TapsFollowTheRoomSize)
{
    const std::vector<int> maxima { 112, 161, 240, 398, 1652, 2037, 3410, 1912, 1662 };
    struct Case
    {
        const char* rule;
        float size;
        std::vector<int> taps;
    };
    const Case cases[] = {
        { "size 0 scales by 0.35", 0.0f, { 39, 56, 84, 139, 578, 712, 1193, 669, 581 } },
        { "size 0.5 truncates the single-precision product (161, not 162)",
          0.5f,
          { 75, 108, 161, 268, 1115, 1374, 2301, 1290, 1121 } },
        { "size 1 gives the maxima", 1.0f, maxima },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto taps = controlsWith (sizeFactorOf (c.size)).taps;
        EXPECT_EQ (std::vector<int> (taps.begin(), taps.end()), c.taps);
    }

    std::vector<int> longest;
    for (const auto& line : ReverbNetwork::tappedLines)
        longest.push_back (line.maxTap);
    EXPECT_EQ (longest, maxima);
}

// Each line's head follows from the lines before it: their longest taps plus one
// cell each, then a spare cell each.
TEST (ReverbNetwork, TheMemoryMapPlacesEachLineAfterTheOneBefore)
{
    using namespace networkMap;
    const std::vector<std::pair<NetworkLine, int>> heads = {
        { inputAllpass1, 0 },    { inputAllpass2, 114 }, { inputAllpass3, 277 }, { inputAllpass4, 519 },
        { leftAllpassA, 919 },   { leftAllpassB, 2573 }, { leftDelay, 4612 },    { rightAllpassA, 8024 },
        { rightAllpassB, 9938 }, { rightDelay, 11602 },
    };
    for (const auto& [line, head] : heads)
        EXPECT_EQ (line.head, head) << "longest tap " << line.maxTap;
}

TEST (ReverbNetwork, ShortTapsNeverFallBelowOne)
{
    EXPECT_EQ (ReverbNetwork::tapFor (5, 0.35f), 1); // 1.75 -> below 2 -> 1
    EXPECT_EQ (ReverbNetwork::tapFor (6, 0.35f), 2); // 2.1 -> 2
}

TEST (ReverbNetwork, SmearAndRightDelayPositionsFollowSizeAndModulation)
{
    struct Case
    {
        const char* rule;
        float size;
        float mod;
        float lfoCos;
        float smear;
        float rightDelay;
    };
    const Case cases[] = {
        { "mod 0, size 0: fixed at 10 and 4680 times 0.35", 0.0f, 0.0f, 1.0f, 3.5f, 1638.0f },
        { "mod 0, size 1: fixed whatever the oscillator", 1.0f, 0.0f, -1.0f, 10.0f, 4680.0f },
        { "mod 1, size 1, crest: both clamped at the top", 1.0f, 1.0f, 1.0f, 111.0f, 4780.0f },
        { "mod 1, size 1, trough: smear clamped at 1, short of the right delay's cell", 1.0f, 1.0f, -1.0f, 1.0f,
          4440.0f },
        { "mod 1, size 0.8, trough: smear clamped at 0, its writes unread", 0.8f, 1.0f, -1.0f, 0.0f, 3862.8f },
        { "mod 0.5, size 1, mid swing", 1.0f, 0.5f, 0.5f, 45.0f, 4740.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto controls = controlsWith (sizeFactorOf (c.size), c.mod);
        EXPECT_FLOAT_EQ (controls.smearPosition (c.lfoCos), c.smear);
        EXPECT_FLOAT_EQ (controls.tankPosition (c.lfoCos), c.rightDelay);
    }
}

TEST (ReverbNetwork, PerCallValuesComeFromTheControls)
{
    struct Case
    {
        const char* rule;
        float tone;
        float mod;
        bool freeze;
        float dampCoeff;
        float feedback;
        float smearDepth;
        float tankDepth;
    };
    const Case cases[] = {
        { "tone 0: darkest damping 0.08", 0.0f, 0.0f, false, 1.0f - 0.92f, 0.6f, 0.0f, 0.0f },
        { "tone 1: no damping", 1.0f, 1.0f, false, 1.0f, 0.6f, 140.0f, 240.0f },
        { "frozen: feedback 0.999", 0.5f, 0.5f, true, 1.0f - 0.92f * 0.5f, 0.999f, 70.0f, 120.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const float darkness = 1.0f - c.tone;
        const auto controls = controlsWith (1.0f, c.mod, darkness, c.freeze, 0.6f, 0.55f);
        EXPECT_EQ (controls.allpassCoeff, 0.55f);
        EXPECT_FLOAT_EQ (controls.dampCoeff, c.dampCoeff);
        EXPECT_EQ (controls.feedback, c.feedback);
        EXPECT_FLOAT_EQ (controls.smearDepth, c.smearDepth);
        EXPECT_FLOAT_EQ (controls.tankDepth, c.tankDepth);
    }
}

// The network runs a chunk as passes, line by line; it must give the samples of
// single frames on every kernel set, also where a tank low-pass overflows and
// restarts mid-chunk.
TEST (ReverbNetwork, AChunkGivesTheSamplesOfSingleFramesAlsoWhereTheTankOverflows)
{
    struct Case
    {
        const char* rule;
        float sizeFactor;
        float diffusion;
        float modAmount;
        float level; // of the input after the first chunks
    };
    const Case cases[] = {
        { "default size, noise", 0.8375f, 0.7f, 0.0f, 0.5f },
        { "largest size, noise", 1.0f, 0.7f, 0.0f, 0.5f },
        { "largest size, full modulation, noise", 1.0f, 0.7f, 1.0f, 0.5f },
        { "huge input through full diffusion makes the low-passes overflow", 0.8375f, 1.0f, 0.0f, 3.4e38f },
    };

    for (const auto* set : testing_support::runnableKernelSets())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (set->name) + ", " + c.rule);
            const auto controls =
                ReverbNetwork::controlsFor ({ c.diffusion, 0.55f, 0.9f, c.sizeFactor, c.modAmount, false }, 48000.0);
            ReverbNetwork chunked, framed;
            chunked.reset();
            framed.reset();

            Lcg rng { 11 };
            int restarts = 0; // frames whose left low-pass restarted from 0
            for (int chunk = 0; chunk < 24; ++chunk)
            {
                std::vector<float> xs (chunk % 3 == 0 ? 256 : 77);
                for (auto& x : xs)
                    x = (chunk < 4 ? 0.5f : c.level) * rng.bipolar();

                std::vector<float> left (xs.size()), right (xs.size());
                chunked.processChunk (xs.data(), left.data(), right.data(), static_cast<int> (xs.size()), controls,
                                      *set);
                for (size_t i = 0; i < xs.size(); ++i)
                {
                    const auto expected = framed.processFrame (xs[i], controls);
                    restarts += framed.dampStates().left == 0.0f ? 1 : 0;
                    ASSERT_EQ (bitsOf (left[i]), bitsOf (expected.left)) << "chunk " << chunk << ", frame " << i;
                    ASSERT_EQ (bitsOf (right[i]), bitsOf (expected.right)) << "chunk " << chunk << ", frame " << i;
                }
            }
            EXPECT_EQ (bitsOf (chunked.dampStates().left), bitsOf (framed.dampStates().left));
            EXPECT_EQ (restarts > 0, c.level > 1.0f);
        }
}

// With diffusion 0 every all-pass stores its input and outputs its tap, and with no
// damping the network is a set of plain delays: an impulse comes out at sums of the
// line lengths (at size 1: smear 10 + 12 cells to the first all-pass's tap, then
// 161, 240, 398; left branch 1652 + 2037, right branch 1912 + 1662; the right
// delay is read at 4680 and the left delay at 3410), each echo scaled by the feedback.
TEST (ReverbNetwork, WithDiffusionZeroTheAllpassesArePlainDelays)
{
    struct Case
    {
        const char* rule;
        float feedback;
        std::map<int, float> left;
        std::map<int, float> right;
    };
    const Case cases[] = {
        { "no feedback: one echo per branch", 0.0f, { { 4510, 1.0f } }, { { 4395, 1.0f } } },
        { "feedback 0.5: the branches feed each other in a figure-eight",
          0.5f,
          { { 4510, 1.0f }, { 12764, 0.5f }, { 19863, 0.25f } },
          { { 4395, 1.0f }, { 11494, 0.5f }, { 19748, 0.25f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        ReverbNetwork network;
        network.reset();
        // Size 1, no modulation; darkness 0 is no damping.
        const auto controls = ReverbNetwork::controlsFor ({ 0.0f, 0.0f, c.feedback, 1.0f, 0.0f, false }, 48000.0);
        ASSERT_EQ (controls.allpassCoeff, 0.0f);
        ASSERT_EQ (controls.dampCoeff, 1.0f);

        std::map<int, float> left, right;
        for (int frame = 0; frame < 20000; ++frame)
        {
            const auto wet = network.processFrame (frame == 0 ? 0.5f : 0.0f, controls);
            if (wet.left != 0.0f)
                left[frame] = wet.left;
            if (wet.right != 0.0f)
                right[frame] = wet.right;
        }
        EXPECT_EQ (left, c.left);
        EXPECT_EQ (right, c.right);
    }
}

} // namespace
} // namespace kelvo::dsp
