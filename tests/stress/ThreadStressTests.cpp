// Hosts touch the plug-in from several threads at once: audio on one, automation on
// another, state saves and restores on a third, while the message thread opens and
// closes editors. Run under ThreadSanitizer, this finds data races; on its own it
// checks that audio keeps flowing and no parameter leaves its range.
#include "../plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Three worker threads share one processor and a stop flag while the test's own thread opens and
// closes editors until the time is up. The audio loop counts its findings in atomics, and the
// other two loops only provoke changes. Checks run after all three threads have joined, so they
// see final values. The limit below comes to about 0.869.
const float outputLimit = std::tanh (4.6f) / 1.15f;

double stressSeconds()
{
    // Text that isn't a number reads as 0, which ends the editor loop at once and fails the editor
    // count.
    if (const char* s = std::getenv ("ZARVA_STRESS_SECONDS"))
        return std::atof (s);
    return 5.0;
}

struct Failures
{
    std::atomic<int> badSamples { 0 };
    std::atomic<long> blocks { 0 };
};

void runAudio (KelvoVaporaReverbAudioProcessor& processor, std::atomic<bool>& stop, Failures& failures)
{
    // Each loop owns a generator with its own fixed seed, so no generator is shared between
    // threads.
    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    while (! stop.load())
    {
        // Processing overwrites the buffer in place, so every block needs fresh input, from -0.5
        // up to 0.5.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                if (const float y = buffer.getSample (c, i); ! std::isfinite (y) || std::abs (y) > outputLimit)
                    ++failures.badSamples;
        ++failures.blocks;
    }
}

void runAutomation (KelvoVaporaReverbAudioProcessor& processor, std::atomic<bool>& stop)
{
    juce::Random random (2);
    const auto& params = processor.getParameters();

    while (! stop.load())
    {
        auto* param = params[random.nextInt (params.size())];
        param->beginChangeGesture();
        for (int step = 0; step < 4; ++step)
            param->setValueNotifyingHost (random.nextFloat());
        param->endChangeGesture();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

void runStateSaveAndRestore (KelvoVaporaReverbAudioProcessor& processor, std::atomic<bool>& stop)
{
    juce::Random random (3);
    std::vector<juce::MemoryBlock> saved;

    while (! stop.load())
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        saved.push_back (block);
        // The newest block is in the draw too: on the first pass the size is 1, the index is 0,
        // and the state just saved is restored. The reference holds only until the next push_back.
        const auto& restore = saved[static_cast<size_t> (random.nextInt (static_cast<int> (saved.size())))];
        processor.setStateInformation (restore.getData(), static_cast<int> (restore.getSize()));
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}
} // namespace

TEST (ThreadStress, AudioAutomationStateAndEditorsAtOnce)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    Failures failures;
    std::thread audio (runAudio, std::ref (processor), std::ref (stop), std::ref (failures));
    std::thread automation (runAutomation, std::ref (processor), std::ref (stop));
    std::thread state (runStateSaveAndRestore, std::ref (processor), std::ref (stop));

    // This thread is the message thread: editors come and go, messages get dispatched.
    using zarva::test::pumpMessages;
    int editors = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        pumpMessages (20);
        editor.reset();
        pumpMessages (5);
        ++editors;
    }

    // The workers loop until they see this flag, so setting it must come before the joins, which
    // would otherwise wait forever.
    stop = true;
    audio.join();
    automation.join();
    state.join();
    pumpMessages (20);

    EXPECT_EQ (failures.badSamples.load(), 0);
    EXPECT_GT (failures.blocks.load(), 10);
    EXPECT_GT (editors, 5);

    for (auto* p : processor.getParameters())
    {
        auto* param = static_cast<juce::RangedAudioParameter*> (p);
        // This is the value in the parameter's own units, not the normalised 0 to 1, so it
        // compares directly with the range. NaN fails too.
        const float value = processor.parameters.getRawParameterValue (param->getParameterID())->load();
        const auto& range = param->getNormalisableRange();
        EXPECT_TRUE (value >= range.start && value <= range.end) << param->getParameterID() << " = " << value;
    }
}
