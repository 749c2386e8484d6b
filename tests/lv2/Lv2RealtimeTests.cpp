// The LV2 driven as a hostile host drives it: every block size from 1 to 8192
// frames, sample rates from 22050 to 192000, a parameter change in every block,
// bypass and offline switched on and off. Inside the wrapper's callback lock (our
// processBlock) nothing may take a lock, and nothing in run may allocate.
//
// The framework's LV2 wrapper sizes its audio buffer to each block; as Debian ships
// it, it keeps the buffer's content when it does, which allocates (and copies) for a
// block longer than the one before. scripts/juce-patches/ has it reuse the memory
// that was made for the longest block instead.
#include "CallCounters.h"
#include "Lv2TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

using namespace zarva::lv2;
using namespace zarva::lv2::test;

namespace
{
constexpr uint32_t maxBlock = 8192;

// Runs one block with nothing queued: the only lock the wrapper takes then is its
// callback lock around processBlock, so this finds it, and checks that nothing else
// (our processBlock included) took a lock or allocated.
const void* findCallbackLock (Lv2Instance& plugin, const StereoAudio& input)
{
    plugin.prepareRun (input.channels[0].data(), input.channels[1].data(), 64);
    CallCounter counter;
    plugin.runPrepared (64);
    const int allocations = counter.allocations(), locks = counter.locks();
    const void* lock = counter.lastLock();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 1) << "a block with no events takes only the callback lock";
    return lock;
}

// One run, counted, checked against the rules above.
class CountedRuns
{
public:
    CountedRuns (Lv2Instance& p, const void* lock)
        : plugin (p),
          callbackLock (lock)
    {
    }

    void run (const float* left, const float* right, uint32_t frames, const std::string& what)
    {
        plugin.prepareRun (left, right, frames);
        CallCounter counter;
        counter.watchInside (callbackLock);
        plugin.runPrepared (frames);
        const int allocationsInside = counter.allocationsInside(), locksInside = counter.locksInside(),
                  allocations = counter.allocations();
        EXPECT_EQ (allocationsInside, 0) << "processBlock allocated: " << what;
        EXPECT_EQ (locksInside, 0) << "processBlock took a lock: " << what;
        EXPECT_EQ (allocations, 0) << "run allocated: " << what;
    }

private:
    Lv2Instance& plugin;
    const void* callbackLock;
};

// A value in the parameter's own units: its minimum, maximum, or a point between
// (a choice, for an enumeration).
float valueFor (const ParameterInfo& p, int kind, std::mt19937& random)
{
    if (kind == 0)
        return p.minimum;
    if (kind == 1)
        return p.maximum;
    const float u = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
    const float value = p.minimum + u * (p.maximum - p.minimum);
    return p.enumeration ? std::round (value) : value;
}
} // namespace

TEST (Lv2Realtime, TheCountersSeeCallsMadeInsideTheLoadedPlugin)
{
    int allocations = 0, allocationsInside = 0, locks = 0, locksInside = 0;
    {
        std::mutex outer, inner;
        std::unique_ptr<int> before, inside, after; // outliving the counter, so none is optimised away
        CallCounter counter;
        counter.watchInside (&outer);
        before = std::make_unique<int> (1);
        {
            const std::lock_guard<std::mutex> a (outer);
            const std::lock_guard<std::mutex> b (inner);
            inside = std::make_unique<int> (2);
        }
        after = std::make_unique<int> (3);
        allocations = counter.allocations();
        allocationsInside = counter.allocationsInside();
        locks = counter.locks();
        locksInside = counter.locksInside();
    }
    EXPECT_EQ (allocations, 3);
    EXPECT_EQ (allocationsInside, 1);
    EXPECT_EQ (locks, 2);
    EXPECT_EQ (locksInside, 1);

    // Instantiating the plug-in allocates and locks inside its own library.
    {
        CallCounter counter;
        Lv2Instance plugin (bundle(), 48000.0, 512);
        allocations = counter.allocations();
        locks = counter.locks();
        ASSERT_TRUE (plugin.valid());
    }
    EXPECT_GT (allocations, 100);
    EXPECT_GT (locks, 0);
}

// Shrinking and growing blocks within the longest one announced: the wrapper's buffer
// grows back into the memory it already has.
TEST (Lv2Realtime, RunAllocatesNothingWhenABlockIsLongerThanTheOneBefore)
{
    Lv2Instance plugin (bundle(), 48000.0, 4096);
    ASSERT_TRUE (plugin.valid());
    const auto input = testSignal (48000.0, 4096);
    const void* callbackLock = findCallbackLock (plugin, input);

    for (const uint32_t frames : { 512u, 512u, 100u, 4096u, 4096u, 1u, 2u, 4095u })
    {
        plugin.prepareRun (input.channels[0].data(), input.channels[1].data(), frames);
        CallCounter counter;
        counter.watchInside (callbackLock);
        plugin.runPrepared (frames);
        const int allocations = counter.allocations();
        EXPECT_EQ (allocations, 0) << frames << " frames";
    }
}

class Lv2Hostile : public testing::TestWithParam<double>
{
};

TEST_P (Lv2Hostile, EveryBlockSizeWithAChangeEveryBlockStaysFiniteBoundedAndRealtimeSafe)
{
    const double rate = GetParam();
    const auto params = bundle().parameters();
    ASSERT_EQ (params.size(), 12u);
    Lv2Instance plugin (bundle(), rate, maxBlock);
    ASSERT_TRUE (plugin.valid());
    const auto input = testSignal (rate, maxBlock);
    CountedRuns runs (plugin, findCallbackLock (plugin, input));

    // Sizes from 1 to the maximum, awkward ones among them, about half a second in all.
    const uint32_t sizes[] = { 1, 8192, 2, 3, 4096, 5, 7, 64, 127, 511, 512, 1000, 2048, 8191, 13, 1, 4095, 333 };
    std::mt19937 random (static_cast<unsigned> (rate));
    std::vector<float> left (maxBlock), right (maxBlock);
    size_t framesRun = 0;
    float peak = 0.0f;
    for (size_t block = 0; framesRun < rate / 2 || block < std::size (sizes); ++block)
    {
        const auto frames = sizes[block % std::size (sizes)];
        const auto& p = params[block % params.size()];
        plugin.setParameter (p.id, valueFor (p, static_cast<int> (block / params.size()) % 3, random));
        plugin.setEnabled (block % 7 != 6);
        plugin.setFreeWheeling (block % 5 == 4);

        runs.run (input.channels[0].data(), input.channels[1].data(), frames,
                  "block " + std::to_string (block) + " of " + std::to_string (frames) + " frames, " + p.id);
        plugin.collectOutputs (left.data(), right.data(), frames);
        if (HasFailure())
            return;
        for (uint32_t i = 0; i < frames; ++i)
        {
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "block " << block << ", frame " << i;
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        }
        ASSERT_LE (peak, outputCeiling()) << "block " << block;
        framesRun += frames;
    }
    EXPECT_GT (peak, 0.01f) << "the output is silent";
}

INSTANTIATE_TEST_SUITE_P (SampleRates, Lv2Hostile,
                          testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)); });

TEST (Lv2Realtime, EveryParameterAtItsEndsAndBetweenInEveryModeAllocatesAndLocksNothingInProcessBlock)
{
    const auto params = bundle().parameters();
    const auto quality = std::find_if (params.begin(), params.end(), [] (const auto& p) { return p.id == "quality"; });
    ASSERT_NE (quality, params.end());
    Lv2Instance plugin (bundle(), 44100.0, 512);
    ASSERT_TRUE (plugin.valid());
    const auto input = testSignal (44100.0, 512);
    CountedRuns runs (plugin, findCallbackLock (plugin, input));

    std::mt19937 random (3);
    for (const auto& p : params)
        for (int kind = 0; kind < 3; ++kind)
            for (int mode = 0; mode < 4; ++mode)
            {
                plugin.setParameter (p.id, valueFor (p, kind, random));
                plugin.setParameter (quality->id, static_cast<float> (mode));
                runs.run (input.channels[0].data(), input.channels[1].data(), mode % 2 == 0 ? 512 : 100,
                          p.id + " kind " + std::to_string (kind) + ", mode " + std::to_string (mode));
                if (HasFailure())
                    return;
            }
}
