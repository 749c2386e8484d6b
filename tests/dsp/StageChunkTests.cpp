// Every stage's chunk call gives the samples of its frame call, frame after frame,
// over chunks of several lengths; later chunks also show that both leave the same state.

#include "EngineTestSupport.h"

#include "dsp/InputChorus.h"
#include "dsp/LowCut.h"
#include "dsp/Predelay.h"
#include "dsp/QualityHold.h"
#include "dsp/QualityModes.h"
#include "dsp/QualityShaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

constexpr double rate = 48000.0;

// Runs a stage over frames: one frame at a time, or in chunks of the lengths given.
struct StageRun
{
    std::function<StereoFrame (StereoFrame)> frame;
    std::function<void (float* left, float* right, int count)> chunk;
};

using MakeStage = std::function<StageRun()>;

std::vector<StereoFrame> runFrames (const MakeStage& make, std::vector<StereoFrame> frames)
{
    auto stage = make();
    for (auto& f : frames)
        f = stage.frame (f);
    return frames;
}

std::vector<StereoFrame> runChunks (const MakeStage& make, const std::vector<StereoFrame>& frames)
{
    auto stage = make();
    std::vector<StereoFrame> out;
    const int lengths[] = { 1, 17, chunkFrames, 100, 3, chunkFrames };
    ChunkArray left {}, right {};
    for (size_t start = 0, k = 0; start < frames.size(); ++k)
    {
        const auto n = std::min (static_cast<size_t> (lengths[k % std::size (lengths)]), frames.size() - start);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = frames[start + i].left;
            right[i] = frames[start + i].right;
        }
        stage.chunk (left.data(), right.data(), static_cast<int> (n));
        for (size_t i = 0; i < n; ++i)
            out.push_back ({ left[i], right[i] });
        start += n;
    }
    return out;
}

// Bit for bit, frame after frame.
void expectChunksGiveTheFrames (const MakeStage& stage, const std::vector<StereoFrame>& input)
{
    const auto expected = runFrames (stage, input);
    const auto got = runChunks (stage, input);
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_EQ (bitsOf (got[i].left), bitsOf (expected[i].left)) << "frame " << i;
        ASSERT_EQ (bitsOf (got[i].right), bitsOf (expected[i].right)) << "frame " << i;
    }
}

MakeStage chorus (float mod)
{
    return [mod]
    {
        auto stage = std::make_shared<InputChorus>();
        stage->prepare (rate);
        const auto controls = InputChorus::controlsFor (mod, rate);
        const auto& kernels = kernels::active();
        return StageRun { [=, &kernels] (StereoFrame f) { return stage->process (f, controls, kernels); },
                          [=, &kernels] (float* l, float* r, int n)
                          { stage->processChunk (l, r, n, controls, kernels); } };
    };
}

MakeStage predelay (float ms)
{
    return [ms]
    {
        auto stage = std::make_shared<Predelay>();
        stage->prepare (rate);
        stage->setDelay (ms, rate);
        return StageRun { [=] (StereoFrame f) { return stage->process (f); },
                          [=] (float* l, float* r, int n) { stage->processChunk (l, r, n); } };
    };
}

// The high-passed mono sum comes out on the left, silence on the right.
MakeStage lowCut()
{
    return []
    {
        auto stage = std::make_shared<LowCut>();
        stage->setCorner (80.0f, rate);
        return StageRun { [=] (StereoFrame f) {
                             return StereoFrame { stage->process (f), 0.0f };
                         },
                          [=] (float* l, float* r, int n)
                          {
                              ChunkArray mono {};
                              stage->processChunk (l, r, mono.data(), n);
                              std::copy_n (mono.begin(), n, l);
                              std::fill_n (r, n, 0.0f);
                          } };
    };
}

MakeStage hold (int holdFrames)
{
    return [holdFrames]
    {
        auto stage = std::make_shared<QualityHold>();
        return StageRun { [=] (StereoFrame f) { return stage->process (f.left, f.right, holdFrames); },
                          [=] (float* l, float* r, int n) { stage->processChunk (l, r, n, holdFrames); } };
    };
}

MakeStage shaping (int mode, const kernels::KernelSet& kernels)
{
    return [mode, &kernels]
    {
        auto stage = std::make_shared<QualityShaping>();
        return StageRun { [=] (StereoFrame f) { return stage->processFrame (f, mode); },
                          [=, &kernels] (float* l, float* r, int n) { stage->processChunk (l, r, n, mode, kernels); } };
    };
}

std::vector<StereoFrame> noise (size_t frames)
{
    Lcg rng { 21 };
    std::vector<StereoFrame> out (frames);
    for (auto& f : out)
        f = { rng.bipolar(), rng.bipolar() };
    return out;
}

TEST (StageChunks, GiveTheSamplesOfTheFrameCalls)
{
    // After a run of the most negative mono sum, two of the most positive make the
    // low-cut's recursion overflow: its guard acts in the middle of a chunk.
    auto overflowing = noise (30000);
    for (size_t i = 700; i < 708; ++i)
    {
        const float v = i < 704 ? -1.7e38f : 1.7e38f;
        overflowing[i] = { v, v };
    }

    struct Case
    {
        const char* rule;
        MakeStage stage;
        const std::vector<StereoFrame>& input;
    };
    const auto plain = noise (30000);
    const Case cases[] = {
        { "chorus at full modulation", chorus (1.0f), plain },
        { "chorus bypassed", chorus (0.0f), plain },
        { "predelay of 37 samples, shorter than some chunks", predelay (37.0f / 48.0f), plain },
        { "no predelay", predelay (0.0f), plain },
        { "predelay of 250 ms, round the ring", predelay (250.0f), plain },
        { "low-cut", lowCut(), plain },
        { "low-cut whose guard acts", lowCut(), overflowing },
        { "hold of 6 frames", hold (6), plain },
        { "hold of 2 frames", hold (2), plain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        expectChunksGiveTheFrames (c.stage, c.input);
    }

    const auto guarded = runFrames (lowCut(), overflowing);
    EXPECT_EQ (guarded[705].left, 0.0f) << "the guard turned the overflow into silence";
}

// Every quality mode on every kernel set, on input that reaches past every mode's
// bound and holds a few samples that are not finite.
TEST (StageChunks, ShapingGivesTheSamplesOfItsFrameCallsOnEveryKernelSet)
{
    auto loud = noise (30000);
    for (auto& f : loud)
        f = { 3.0f * f.left, 3.0f * f.right };
    loud[500] = { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };

    for (const auto* set : runnableKernelSets())
        for (int mode = 0; mode < qualityModeCount; ++mode)
        {
            SCOPED_TRACE (std::string (qualityModes[mode].hostName) + ", " + set->name);
            expectChunksGiveTheFrames (shaping (mode, *set), loud);
        }
}

// The oscillators' phase over many frames at once, against one step per frame: phases
// across the whole range and close to 0, the engine's increments at rates from
// 8 kHz to 192 kHz, and increments of few bits, whose sums often tie.
TEST (StageChunks, PhasesAdvancedOrFilledOverManyFramesEqualOneStepPerFrame)
{
    Lcg rng { 31 };
    const auto unit = [&rng] { return rng.between (0.0f, 1.0f); };
    for (int t = 0; t < 40000; ++t)
    {
        float phase = t % 7 == 0 ? std::ldexp (unit(), -static_cast<int> (rng.next() % 40)) : unit();
        phase = phase < 1.0f ? phase : 0.0f;
        float increment = 0.0f;
        switch (t % 3)
        {
        case 0: increment = static_cast<float> ((0.09 + 1.18 * unit()) / (8000.0 + 184000.0 * unit())); break;
        case 1: increment = std::ldexp (unit(), -static_cast<int> (rng.next() % 30)); break;
        default:
            increment = std::ldexp (static_cast<float> (rng.next() % 64), -static_cast<int> (rng.next() % 30));
            break;
        }
        const int count = 1 + static_cast<int> (rng.next() % 3000);

        std::vector<float> filled (static_cast<size_t> (count));
        const float last = fillPhases (phase, increment, filled.data(), count);
        float stepped = phase;
        for (int i = 0; i < count; ++i)
        {
            stepped = nextPhase (stepped, increment);
            ASSERT_EQ (bitsOf (filled[static_cast<size_t> (i)]), bitsOf (stepped))
                << "phase " << phase << ", increment " << increment << ", frame " << i << " filled";
        }
        ASSERT_EQ (bitsOf (last), bitsOf (stepped));
        ASSERT_EQ (bitsOf (advancePhase (phase, increment, count)), bitsOf (stepped))
            << "phase " << phase << ", increment " << increment << ", " << count << " frames";
    }
}

} // namespace
} // namespace kelvo::dsp
