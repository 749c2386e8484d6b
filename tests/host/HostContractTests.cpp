// The plug-in as a VST3 host sees it: the built bundle loaded through the
// framework's VST3 hosting, which drives the module's factory, component and
// controller exactly as a DAW does.
#include "../common/HostedBundle.h"
#include "../common/SameSamples.h"

#include <gtest/gtest.h>

using zarva::test::loadBundle;

namespace
{
// The fixed seed makes every call of the same length return identical samples, roughly -1 to 1, so
// a failure repeats exactly.
juce::AudioBuffer<float> noise (int samples)
{
    juce::Random random (99);
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Collects the normalised values, 0 to 1, in the host's parameter order, so two instances can be
// compared index by index.
std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());
    return values;
}
} // namespace

// The order matters beyond the names: the state test below addresses parameters by these indices,
// such as 2 for size and 11 for quality.
TEST (HostContract, ListsThirteenParametersEndingWithBypass)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->instance();

    const juce::StringArray names { "Dry",    "Wet",     "Size / Time", "Decay", "Predelay", "Tone",  "Diffusion",
                                    "Lowcut", "Pregain", "Freeze",      "Mod",   "Quality",  "Bypass" };
    const auto& params = instance.getParameters();
    // A wrong count ends the test here, before the fixed indices 11 and 12 are used.
    ASSERT_EQ (params.size(), 13);
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getName (64), names[i]) << i;

    ASSERT_NE (instance.getBypassParameter(), nullptr);
    // Compares pointers: the bypass the host finds must be the very object at the end of the list,
    // not just one of the same name.
    EXPECT_EQ (instance.getBypassParameter(), params[12]);
    EXPECT_EQ (params[12]->getValue(), 0.0f);
    EXPECT_EQ (params[11]->getCurrentValueAsText(), "Cold Digital");
}

TEST (HostContract, WithBypassOnOutputEqualsInputSampleForSample)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    juce::String error;
    ASSERT_TRUE (plugin->prepare (48000.0, 512, error)) << error;

    plugin->instance().getBypassParameter()->setValueNotifyingHost (1.0f);
    for (int block = 0; block < 4; ++block)
    {
        auto buffer = noise (512);
        // Processing overwrites the buffer, so the comparison needs its own copy of the input.
        const auto input = buffer;
        plugin->process (buffer);
        EXPECT_TRUE (zarva::test::sameSamples (buffer, input)) << "block " << block;
    }

    // And the effect is back when bypass is off again.
    plugin->instance().getBypassParameter()->setValueNotifyingHost (0.0f);
    // The buffer isn't refilled between the two calls, so the second block takes the first one's
    // output as its input, and the result is compared with the original noise.
    auto buffer = noise (512);
    const auto input = buffer;
    plugin->process (buffer);
    plugin->process (buffer);
    EXPECT_FALSE (zarva::test::sameSamples (buffer, input));
}

TEST (HostContract, BusesMidiPrecisionAndLatency)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->instance();

    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_FALSE (instance.supportsDoublePrecisionProcessing());

    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };
    // Only stereo on both sides is accepted. The two mixed rows make sure that a stereo bus on one
    // side alone isn't enough.
    const Case cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), false },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        // A layout has one main bus on each side. It is only queried here, never applied, so the
        // cases can't affect each other or the prepare below.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (instance.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    juce::String error;
    // Latency is read after prepare, when the plug-in has been given its rate and block size.
    ASSERT_TRUE (plugin->prepare (48000.0, 512, error)) << error;
    EXPECT_EQ (instance.getLatencySamples(), 0);
}

TEST (HostContract, TailIsEightSecondsAtTheProcessingRate)
{
    // Each rate gets a fresh instance, so no tail length carries over. Expected are 352800 samples
    // at 44100 Hz and 384000 at 48000 Hz, which a length fixed in samples could not satisfy.
    for (double rate : { 44100.0, 48000.0 })
    {
        auto plugin = loadBundle();
        ASSERT_NE (plugin, nullptr);
        juce::String error;
        ASSERT_TRUE (plugin->prepare (rate, 512, error)) << error;
        // The optional must hold a value before the next line dereferences it.
        ASSERT_TRUE (plugin->tailSamples().has_value());
        EXPECT_EQ (*plugin->tailSamples(), static_cast<juce::int64> (8 * rate)) << rate;
    }
}

TEST (HostContract, StateSavedByTheHostRestoresInASecondInstanceWithBypass)
{
    auto first = loadBundle();
    ASSERT_NE (first, nullptr);
    auto& source = first->instance();
    const auto& params = source.getParameters();
    // Setters take normalised values, so 0.25 is a quarter of the way through the range, not a
    // size in its own unit. getValueForText turns the predelay text into the same form.
    params[2]->setValueNotifyingHost (0.25f);                              // size
    params[4]->setValueNotifyingHost (params[4]->getValueForText ("120")); // predelay, on its 0.1 ms grid
    params[9]->setValueNotifyingHost (1.0f);                               // freeze
    params[11]->setValueNotifyingHost (1.0f);                              // quality: Scorched Cassette
    source.getBypassParameter()->setValueNotifyingHost (1.0f);

    const auto state = first->getState();
    // The state is binary with no terminator, so the string is built from an explicit length: the
    // marker's 15 characters. JUCE's VST3 wrapper ends its state with this marker when it has
    // appended data of its own.
    const std::string tail (static_cast<const char*> (state.getData()) + state.getSize() - 15, 15);
    EXPECT_EQ (tail, "JUCEPrivateData");

    auto second = loadBundle();
    ASSERT_NE (second, nullptr);
    second->setState (state);

    // Both lists are read after the restore, and the source stays loaded, so its live values serve
    // as the expectation.
    const auto restored = valuesOf (second->instance());
    const auto expected = valuesOf (source);
    ASSERT_EQ (restored.size(), expected.size());
    // The tolerance allows for rounding when values are converted to their own units and back.
    // Parameters left untouched above are compared too.
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-6f) << params[static_cast<int> (i)]->getName (32);
    // Bypass is checked once more, exactly, since it is a switch and the loop allows a small
    // error.
    EXPECT_EQ (second->instance().getBypassParameter()->getValue(), 1.0f);
}
