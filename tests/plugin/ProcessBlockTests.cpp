/*
 * Holds processBlock to the reverb engine's own results: the same input and settings go to an
 * engine run directly, and the samples must match exactly. Around that, the tests cover blocks
 * that are passed through, the growth of the frame buffer, MIDI, non-finite input and long
 * silence. Processing is in place, so input or expected output has to be taken before processBlock
 * is called. A comparison also needs the engine and the processor to have the same history, from
 * prepare onwards.
 */
#include "../common/SameSamples.h"
#include "../dsp/EngineTestSupport.h"
#include "ProcessorFixture.h"

#include <cstdint>
#include <vector>

using kelvo::dsp::StereoFrame;
using zarva::test::setPlain;
using zarva::test::testSignal;

namespace
{
constexpr double rate = 48000.0;

// The engine's answer for the same input, settings and history, run directly
// with denormals flushed as the processor does.
std::vector<StereoFrame> engineOutput (KelvoVaporaReverbAudioProcessor& processor,
                                       const juce::AudioBuffer<float>& input, bool rightSilent = false)
{
    // The tree's values, which sit on the parameters' intervals, in field order.
    const auto v = zarva::test::plainValues (processor);
    // Filled by position: every field takes a number, so two values in the wrong order would
    // compile and only show as different sound.
    const kelvo::dsp::ReverbSettings settings {
        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]
    };

    juce::ScopedNoDenormals noDenormals;
    kelvo::dsp::VaporaReverb engine;
    // The engine starts fresh, so the result matches only the first block a processor handles
    // after prepareToPlay. Call this helper once the parameters are set and before processBlock
    // overwrites the input.
    engine.prepare (rate);
    engine.updateSettings (settings);

    std::vector<StereoFrame> frames (static_cast<size_t> (input.getNumSamples()));
    // With rightSilent the right side is zero whatever the buffer holds, so the expected result
    // does not depend on channel 1.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = { input.getSample (0, static_cast<int> (i)),
                      rightSilent ? 0.0f : input.getSample (1, static_cast<int> (i)) };
    engine.process (frames.data(), static_cast<int> (frames.size()));
    return frames;
}

void expectChannelsEqualFrames (const juce::AudioBuffer<float>& buffer, const std::vector<StereoFrame>& frames)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Equal to the last bit, except that 0.0 and -0.0 count as the same here; the silence test
        // at the end compares bits instead.
        ASSERT_EQ (buffer.getSample (0, i), frames[static_cast<size_t> (i)].left) << "sample " << i;
        ASSERT_EQ (buffer.getSample (1, i), frames[static_cast<size_t> (i)].right) << "sample " << i;
    }
}

} // namespace

TEST (ProcessBlock, ChannelsZeroAndOneCarryTheEnginesOutputAndExtraChannelsAreCleared)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (rate, 256);
    setPlain (processor, "mod", 0.8f); // every stage of the engine in play
    setPlain (processor, "quality", 2.0f);
    setPlain (processor, "predelay", 1.0f);

    auto buffer = testSignal (4, 256);
    const auto expected = engineOutput (processor, buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    expectChannelsEqualFrames (buffer, expected);
    for (int c : { 2, 3 })
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "channel " << c;
}

// With sound on the left alone, swapped channels or a leak between them would differ from the
// engine's frames.
TEST (ProcessBlock, EachChannelReachesOnlyItsOwnSideOfTheFrame)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (rate, 128);

    auto buffer = testSignal (2, 128);
    buffer.clear (1, 0, 128);
    const auto expected = engineOutput (processor, buffer, true);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    expectChannelsEqualFrames (buffer, expected);
}

TEST (ProcessBlock, UnusableBlocksPassUntouchedAndDeferParameterChanges)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (rate, 64);
    juce::MidiBuffer midi;

    // Dry 0 and wet 0 would silence a processed block.
    setPlain (processor, "dry", 0.0f);
    // Set before the mono block, so that block coming back unchanged proves it was not processed
    // at these levels.
    setPlain (processor, "wet", 0.0f);

    auto mono = testSignal (1, 64);
    const auto monoCopy = mono;
    processor.processBlock (mono, midi);
    EXPECT_TRUE (zarva::test::sameSamples (mono, monoCopy));

    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (empty.getNumSamples(), 0);

    auto stereo = testSignal (2, 64);
    // The first usable block is silent from its first sample, so the waiting levels apply at once,
    // with no fade from the old ones.
    processor.processBlock (stereo, midi);
    EXPECT_EQ (stereo.getMagnitude (0, 64), 0.0f);
}

// The size goes from 0 to the announced 512, up to 1024 for a longer block, stays there for a
// shorter one, and returns to 512 on the next prepare.
TEST (ProcessBlock, FrameBufferGrowsOnlyForLongerBlocksAndPrepareResetsIt)
{
    KelvoVaporaReverbAudioProcessor processor;
    juce::MidiBuffer midi;
    const auto process = [&] (int samples)
    {
        auto buffer = testSignal (2, samples);
        processor.processBlock (buffer, midi);
    };

    EXPECT_EQ (processor.getFrameBufferSize(), 0u);
    processor.prepareToPlay (rate, 512);
    EXPECT_EQ (processor.getFrameBufferSize(), 512u);
    process (512);
    EXPECT_EQ (processor.getFrameBufferSize(), 512u);
    process (1024);
    EXPECT_EQ (processor.getFrameBufferSize(), 1024u);
    process (512);
    EXPECT_EQ (processor.getFrameBufferSize(), 1024u);
    processor.prepareToPlay (rate, 512);
    EXPECT_EQ (processor.getFrameBufferSize(), 512u);

    // An announced length of 0 still gives one frame; the block of 300 then grows the buffer to
    // exactly its own length.
    processor.prepareToPlay (rate, 0);
    EXPECT_EQ (processor.getFrameBufferSize(), 1u);
    process (300);
    EXPECT_EQ (processor.getFrameBufferSize(), 300u);
}

// With nothing prepared, processBlock itself has to bring the frame buffer from 0 to the block's
// 100 frames and still give sound.
TEST (ProcessBlock, WorksBeforePrepareToPlay)
{
    KelvoVaporaReverbAudioProcessor processor;
    auto buffer = testSignal (2, 100);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.getFrameBufferSize(), 100u);
    EXPECT_GT (buffer.getMagnitude (0, 100), 0.0f);
}

TEST (ProcessBlock, LeavesMidiAsItCame)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (rate, 32);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 100), 10);
    const juce::MidiBuffer before = midi;

    auto buffer = testSignal (2, 32);
    processor.processBlock (buffer, midi);

    // Fatal, because the loop below steps through both buffers together and checks only the copy
    // for its end.
    ASSERT_EQ (midi.getNumEvents(), before.getNumEvents());
    auto a = midi.begin();
    for (const auto b : before)
    {
        const auto mine = *a++;
        EXPECT_EQ (mine.samplePosition, b.samplePosition);
        EXPECT_EQ (mine.getMessage().getDescription(), b.getMessage().getDescription());
    }
}

TEST (ProcessBlock, ANonFiniteInputSampleDoesNotSilenceTheTrack)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (rate, 64);
    juce::MidiBuffer midi;

    auto poisoned = testSignal (2, 64);
    poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
    processor.processBlock (poisoned, midi);
    // Each bad sample comes out as an exact zero at its own place rather than as a limited peak.
    EXPECT_EQ (poisoned.getSample (0, 10), 0.0f);
    EXPECT_EQ (poisoned.getSample (1, 20), 0.0f);

    auto next = testSignal (2, 64);
    const auto input = next;
    processor.processBlock (next, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_TRUE (std::isfinite (next.getSample (c, i)));
            // The dry path alone keeps the output close to the input.
            ASSERT_NEAR (next.getSample (c, i), input.getSample (c, i), 0.3f) << c << ":" << i;
        }
    // Where the input is quiet, silence would fall within the 0.3 margin above, so the block must
    // also be clearly audible.
    EXPECT_GT (next.getMagnitude (0, 64), 0.1f);
}

// A silent block at the engine's rest goes to the engine as two channels, without
// being interleaved: the channels must still get the engine's samples, zeros of
// either sign included, where the rest leaves a tiny value in the tank and where it
// gives the two zeros outputs of their own signs.
TEST (ProcessBlock, SilentBlocksAtTheEnginesRestGiveTheEnginesSamples)
{
    // The seed decides what the noise leaves in the engine, and so the state that the silence
    // settles into.
    struct Case
    {
        const char* rule;
        float quality;
        float tone;
        float wet;
        std::uint32_t seed; // of the noise before the silence
    };
    const Case cases[] = {
        { "defaults", 1.0f, 0.45f, 0.35f, 1 },
        { "the darkest tone keeps a tiny value in the tank", 0.0f, 0.0f, 0.35f, 2 },
        { "no wet: each zero's output has its sign, on the right", 0.0f, 0.0f, 0.0f, 2 },
        { "no wet: each zero's output has its sign, on the left", 1.0f, 0.0f, 0.0f, 5 },
    };
    // 20 blocks are about 0.21 seconds of noise; the other 780 give about 8.3 seconds of silence
    // in which to come to rest.
    constexpr int blockSize = 512;
    constexpr int noisyBlocks = 20, blocks = 800;
    using kelvo::dsp::testing_support::bitsOf;

    int signedOutputs = 0; // silent blocks whose two zeros gave different outputs
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        KelvoVaporaReverbAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        setPlain (processor, "quality", c.quality);
        setPlain (processor, "tone", c.tone);
        setPlain (processor, "wet", c.wet);
        setPlain (processor, "time", 0.9f);
        // Read back after all four changes, so the engine gets the values as the parameters
        // snapped them.
        const auto v = zarva::test::plainValues (processor);
        const kelvo::dsp::ReverbSettings settings { v[0], v[1], v[2], v[3], v[4],  v[5],
                                                    v[6], v[7], v[8], v[9], v[10], v[11] };

        juce::ScopedNoDenormals noDenormals;
        kelvo::dsp::VaporaReverb engine;
        // This engine and the processor both run through all 800 blocks without being prepared
        // again. Their histories stay in step, and a difference in one block can carry into those
        // after it.
        engine.prepare (rate);
        std::uint32_t noise = c.seed;
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            // Noise, then silence: all positive zeros, or negative ones on one side, on
            // the other, on both, or in runs of seven.
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    // In silent blocks, block % 4 picks the signs: 0 is all positive, 1 is
                    // negative on the left, 2 on the right. For 3, both channels have samples 0 to
                    // 6 positive, 7 to 13 negative, and so on.
                    const bool negative = (block % 4 == 1 && ch == 0) || (block % 4 == 2 && ch == 1) ||
                                          (block % 4 == 3 && (i / 7) % 2 == 1);
                    // The unsigned product wraps at 32 bits by definition, so a seed gives the
                    // same noise on every platform.
                    noise = noise * 1664525u + 1013904223u;
                    // The top 24 bits fit a float exactly; dividing by 2^24 and taking off 0.5
                    // gives -0.5 up to just below 0.5.
                    const float sound = static_cast<float> (noise >> 8) / 16777216.0f - 0.5f;
                    buffer.setSample (ch, i, block < noisyBlocks ? sound : (negative ? -0.0f : 0.0f));
                }

            std::vector<StereoFrame> frames (blockSize);
            for (int i = 0; i < blockSize; ++i)
                frames[static_cast<size_t> (i)] = { buffer.getSample (0, i), buffer.getSample (1, i) };
            engine.updateSettings (settings);
            engine.process (frames.data(), blockSize);
            processor.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                const auto& expected = frames[static_cast<size_t> (i)];
                // Compared as bits, because 0.0 == -0.0 would hide an output with the wrong sign.
                ASSERT_EQ (bitsOf (buffer.getSample (0, i)), bitsOf (expected.left)) << "block " << block << ", " << i;
                ASSERT_EQ (bitsOf (buffer.getSample (1, i)), bitsOf (expected.right)) << "block " << block << ", " << i;
            }
            // In these blocks sample 0 went in as 0.0 and sample 7 as -0.0 on both channels, so
            // different bits coming out mean that the input's sign reached the output.
            if (block >= noisyBlocks && block % 4 == 3)
                for (int ch = 0; ch < 2; ++ch)
                    signedOutputs += bitsOf (buffer.getSample (ch, 0)) != bitsOf (buffer.getSample (ch, 7)) ? 1 : 0;
        }
        // Unless the engine has come to skip silence by the end, the blocks above have not shown
        // that the shortcut agrees with it.
        EXPECT_TRUE (engine.skipsSilence());
    }
    // Counted over all the cases, since only some are meant to give signed outputs. A total of
    // zero would mean the sign comparison had nothing to tell apart.
    EXPECT_GT (signedOutputs, 0);
}
