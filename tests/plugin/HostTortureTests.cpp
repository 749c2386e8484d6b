// What careless hosts do, driven from a fixed seed: odd block sizes (longer than
// announced too), odd channel counts, odd and changing sample rates, release and
// prepare between blocks, bypass, freeze toggled every block, and hostile input.
#include "ProcessorFixture.h"

#include <cmath>
#include <cstring>
#include <limits>

using zarva::test::setPlain;

namespace
{
const float outputLimit = std::tanh (4.6f) / 1.15f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
// Finite, but close to the largest float, so isfinite accepts it while adding two of them
// overflows to infinity.
constexpr float huge = 3.4e38f;

// The order matters: isHostile compares positions, so a new harmless kind goes before nan. The
// random test casts 0 to 7 to this type, so a new kind also needs that range widened.
enum class Input
{
    silence,
    noise,
    dc,
    nan,
    posInf,
    negInf,
    posHuge,
    negHuge
};

bool isHostile (Input kind)
{
    return kind >= Input::nan;
}

// Only noise draws from random, one number per sample, channel by channel. The later draws of a
// seeded run therefore depend on the kinds and sizes that came before. A buffer with no channels
// or no samples is left as it is.
void fill (juce::AudioBuffer<float>& buffer, Input kind, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            float v = 0.0f;
            switch (kind)
            {
            case Input::silence: v = 0.0f; break;
            case Input::noise: v = random.nextFloat() * 2.0f - 1.0f; break;
            case Input::dc: v = 0.9f; break;
            // Bad samples sit among ordinary ones, here at 0, 3, 6 and so on, so finite neighbours
            // pass through the same block.
            case Input::nan: v = i % 3 == 0 ? notANumber : 0.5f; break;
            case Input::posInf: v = i % 5 == 0 ? inf : -0.5f; break;
            case Input::negInf: v = -inf; break;
            case Input::posHuge: v = huge; break;
            case Input::negHuge: v = i % 2 == 0 ? -huge : huge; break;
            }
            buffer.setSample (c, i, v);
        }
}

// Channels 0 and 1 finite and bounded by the saturator; every other channel silent.
void expectSaneOutput (const juce::AudioBuffer<float>& buffer, const std::string& context)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float y = buffer.getSample (c, i);
            if (buffer.getNumChannels() < 2)
                continue; // passed through untouched
            if (c >= 2)
            {
                ASSERT_EQ (y, 0.0f) << context << ", channel " << c << " sample " << i;
            }
            else
            {
                // The isfinite test comes first for a clear rule: NaN, infinity and anything
                // beyond the limit all fail here.
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= outputLimit)
                    << context << ", channel " << c << " sample " << i << " = " << y;
            }
        }
}
} // namespace

// One processor lives through all 600 blocks, so damage done by one block can show in a later one.
// The fixed seed repeats the whole sequence, and the block number in a failure message is enough
// to find it again.
TEST (HostTorture, RandomHostBehaviourNeverBreaksTheOutput)
{
    const double rates[] = { 8000.0, 11025.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 0.0, -44100.0 };
    const int channelCounts[] = { 0, 1, 2, 4, 8 };

    juce::Random random (20261216);
    KelvoVaporaReverbAudioProcessor processor;
    juce::MidiBuffer midi;
    int announced = 512;
    processor.prepareToPlay (48000.0, announced);
    setPlain (processor, "mod", 0.7f);

    bool freeze = false;
    for (int block = 0; block < 600; ++block)
    {
        const std::string context = "block " + std::to_string (block);

        // Nine of the twelve draws change nothing, so runs of blocks on one preparation occur
        // between the disturbances.
        switch (random.nextInt (12))
        {
        case 0:
            // Announces 0 to 4096 samples, while the blocks below run from 0 to 8192, so many are
            // longer than announced.
            announced = random.nextInt (4097);
            processor.prepareToPlay (rates[random.nextInt (static_cast<int> (std::size (rates)))], announced);
            break;
        case 1:
            processor.releaseResources();
            processor.prepareToPlay (48000.0, announced);
            break;
        case 2: // automation anywhere in the range
            processor.getParameters()[random.nextInt (12)]->setValueNotifyingHost (random.nextFloat());
            break;
        default: break;
        }

        freeze = ! freeze;
        setPlain (processor, "freeze", freeze ? 1.0f : 0.0f);

        const int samples = random.nextInt (8193);
        const int channels = channelCounts[random.nextInt (5)];
        const auto kind = static_cast<Input> (random.nextInt (8));
        juce::AudioBuffer<float> buffer (channels, samples);
        fill (buffer, kind, random);

        if (random.nextInt (8) == 0)
        {
            const auto input = buffer;
            processor.processBlockBypassed (buffer, midi);
            // The bypassed output is compared as bytes because NaN never equals itself, so a float
            // comparison would fail on an untouched hostile block. With no channels the loop does
            // not run.
            for (int c = 0; c < juce::jmin (2, channels); ++c)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c),
                                        sizeof (float) * static_cast<size_t> (samples)),
                           0)
                    << context << " (bypassed)";
            continue;
        }

        processor.processBlock (buffer, midi);
        expectSaneOutput (buffer, context);
        // A fatal assertion inside a helper returns from the helper only, so the test has to stop
        // itself at the first broken block.
        if (HasFatalFailure())
            return;
    }
}

TEST (HostTorture, AfterHostileInputTheDryPathIsBackAtOnceAndTheWetPathWithinASecond)
{
    struct Case
    {
        const char* name;
        Input burst;
    };
    const Case cases[] = {
        { "NaN", Input::nan },         { "+Inf", Input::posInf },     { "-Inf", Input::negInf },
        { "+3.4e38", Input::posHuge }, { "-3.4e38", Input::negHuge }, { "full-scale noise", Input::noise },
    };
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Random random (7);
        juce::MidiBuffer midi;

        // Dry only: the first normal block comes out as the saturated input, exactly.
        KelvoVaporaReverbAudioProcessor dryOnly;
        dryOnly.prepareToPlay (rate, blockSize);
        // With wet at 0 and dry at its default of 1, only the saturator shapes the input: 0.5
        // comes out as about 0.451.
        setPlain (dryOnly, "wet", 0.0f);
        setPlain (dryOnly, "mod", 0.5f);
        juce::AudioBuffer<float> burst (2, blockSize);
        fill (burst, c.burst, random);
        dryOnly.processBlock (burst, midi);
        expectSaneOutput (burst, "burst");

        auto normal = zarva::test::testSignal (2, blockSize);
        const auto input = normal;
        dryOnly.processBlock (normal, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_FLOAT_EQ (normal.getSample (ch, i), std::tanh (1.15f * input.getSample (ch, i)) / 1.15f);

        // Wet only: the tail of the normal signal is heard again within one second.
        KelvoVaporaReverbAudioProcessor wetOnly;
        wetOnly.prepareToPlay (rate, blockSize);
        setPlain (wetOnly, "dry", 0.0f);
        setPlain (wetOnly, "wet", 1.0f);
        juce::AudioBuffer<float> wetBurst (2, blockSize);
        fill (wetBurst, isHostile (c.burst) ? c.burst : Input::noise, random);
        wetOnly.processBlock (wetBurst, midi);

        // 48000 / 480 makes 100 blocks, one second. Silence would satisfy expectSaneOutput, so the
        // loudest sample is kept to prove that the wet path, the only one turned up, sounds again.
        float loudest = 0.0f;
        for (int block = 0; block < static_cast<int> (rate) / blockSize; ++block)
        {
            auto signal = zarva::test::testSignal (2, blockSize);
            wetOnly.processBlock (signal, midi);
            expectSaneOutput (signal, "wet recovery");
            loudest = juce::jmax (loudest, signal.getMagnitude (0, blockSize));
        }
        EXPECT_GT (loudest, 0.01f);
    }
}
