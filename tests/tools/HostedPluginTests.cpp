// The hosting library drives the bundle this build made, through the
// framework's VST3 hosting, as the render tool and later host tests do.

#include "../common/HostedBundle.h"
#include "host/HostedPlugin.h"
#include "plugin/ParameterIds.h"

#include <gtest/gtest.h>

#include <set>

using zarva::host::HostedPlugin;

using zarva::test::loadBundle;

// Takes each ID of kelvo::ids::all through findParameter and asks three things of the result: that
// it exists, that it sits at the same position in the plug-in as in the list, and that the ID
// given by describe leads back to the same object.
TEST (HostedPlugin, TheTwelveStringIdsFindTheHostedParametersInTheirOrder)
{
    const auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);

    std::set<juce::AudioProcessorParameter*> found;
    // Advances once per ID inside the comparison below, so the first entry must report parameter
    // index 0, the second 1 and so on. An ID moved in the list but not in the plug-in fails here.
    int index = 0;
    for (const char* id : kelvo::ids::all)
    {
        auto* parameter = plugin->findParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_EQ (parameter->getParameterIndex(), index++) << id;
        // The ID a host sees names the same parameter.
        EXPECT_EQ (plugin->findParameter (HostedPlugin::describe (*parameter).hostId), parameter) << id;
        found.insert (parameter);
    }
    // Two IDs that led to one parameter would collapse into one element of the set, so equal sizes
    // show that the lookups are one to one. The misspelt ID after it must give a null pointer, not
    // the nearest match.
    EXPECT_EQ (found.size(), std::size (kelvo::ids::all));
    EXPECT_EQ (plugin->findParameter ("sise"), nullptr);
}

TEST (HostedPlugin, ValuesAreReadInPlainUnitsOrAsChoicesAndCheckedAgainstTheRange)
{
    struct Case
    {
        const char* rule;
        const char* id;
        const char* text;
        const char* readsBack; // the plug-in's text for the value set, or empty when refused
        const char* refusal;
    };
    // A row fills either readsBack or refusal and leaves the other empty. The spelling differs on
    // purpose between text and readsBack: "80 Hz" has to become a normalised value and come out of
    // the plug-in's own formatting as "80.0".
    const Case cases[] = {
        { "milliseconds map through a skewed range", "predelay", "125", "125.0", "" },
        { "the top of a range is inside it", "predelay", "250", "250.0", "" },
        { "the unit may follow the number", "lowcut", "80 Hz", "80.0", "" },
        { "a factor", "size", "0.9", "0.900", "" },
        { "a choice in any case", "quality", "sunny tape", "Sunny Tape", "" },
        { "a choice by its index", "quality", "3", "Scorched Cassette", "" },
        { "a switch by yes", "freeze", "yes", "On", "" },
        { "a switch by its own text", "freeze", "Off", "Off", "" },
        { "just above the range", "predelay", "250.1", "", "out of range" },
        { "below the range", "dry", "-0.001", "", "out of range" },
        { "a number in exponent form", "lowcut", "2.5e2", "250.0", "" },
        { "a unit that is not the parameter's", "predelay", "120 Hz", "", "not a decimal number" },
        { "not a number", "size", "big", "", "not a decimal number" },
        { "a hexadecimal number, whose leading zero would be read alone", "lowcut", "0x20", "",
          "not a decimal number" },
        { "a number followed by stray letters", "size", "0.5x", "", "not a decimal number" },
        { "an exponent without digits", "size", "1e", "", "not a decimal number" },
        { "infinity", "size", "inf", "", "not a decimal number" },
        { "a choice that does not exist", "quality", "Sunny", "",
          "is not one of: Clean 48k, Cold Digital, Sunny Tape, Scorched Cassette" },
        { "an index past the choices", "quality", "4", "", "is not one of" },
        { "a switch by a word it does not know", "freeze", "maybe", "", "is not one of" },
    };

    const auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : cases)
    {
        const auto* parameter = plugin->findParameter (c.id);
        juce::String error;
        // parseValue needs the parameter for its range, unit and choices but sets nothing on it.
        // So the rows don't affect each other and one loaded plug-in serves them all.
        const auto value = HostedPlugin::parseValue (*parameter, c.text, error);
        // A refused text must give an empty optional and a reason. The reason is compared as a
        // part of the message, so a row can quote just the words that matter to it.
        if (juce::String (c.readsBack).isNotEmpty())
        {
            ASSERT_TRUE (value.has_value()) << c.rule << ": " << error;
            EXPECT_EQ (parameter->getText (*value, 64), c.readsBack) << c.rule;
        }
        else
        {
            EXPECT_FALSE (value.has_value()) << c.rule;
            EXPECT_TRUE (error.contains (c.refusal)) << c.rule << ": " << error;
        }
    }
}

TEST (HostedPlugin, TheRenderAppendsTheTailThePluginReportsAtThePreparedRate)
{
    constexpr double rate = 96000.0;
    const auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    juce::String error;
    // The tail is asked for after prepare, because it is counted in samples at the prepared rate:
    // 8 s are 768000 samples at 96 kHz, where a count fixed at 48 kHz would give 384000.
    ASSERT_TRUE (plugin->prepare (rate, 256, error)) << error;

    const auto tail = plugin->tailSamples();
    ASSERT_TRUE (tail.has_value());
    EXPECT_EQ (*tail, 8 * 96000);

    juce::AudioBuffer<float> impulse (2, 1000);
    // A juce::AudioBuffer made with a size holds undefined samples, so it is cleared before the
    // single 1.0 is put at the start of each channel.
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    const auto out = zarva::host::renderOffline (*plugin, impulse, static_cast<int> (*tail), 256);

    ASSERT_EQ (out.getNumSamples(), 1000 + 8 * 96000);
    // Looks at frames 1000 to 48999, the first half second after the input at 96 kHz. Sound there
    // can come only from the plug-in, since the impulse buffer ends at frame 1000.
    EXPECT_GT (out.getRMSLevel (0, 1000, 48000), 0.0f) << "the reverb sounds after the input has ended";
    EXPECT_GT (plugin->getProcessingCpuSeconds(), 0.0);
}

TEST (HostedPlugin, AStateBlockTakenFromOneInstanceRestoresAnother)
{
    const auto first = loadBundle();
    const auto second = loadBundle();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    juce::String error;
    // setValueNotifyingHost takes a normalised value from 0 to 1, so the plain text goes through
    // parseValue first.
    first->findParameter ("size")->setValueNotifyingHost (
        *HostedPlugin::parseValue (*first->findParameter ("size"), "0.31", error));
    first->findParameter ("quality")->setValueNotifyingHost (
        *HostedPlugin::parseValue (*first->findParameter ("quality"), "Clean 48k", error));

    // Changes reach the component with the next process call, as in a DAW.
    ASSERT_TRUE (first->prepare (48000.0, 64, error)) << error;
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    first->process (block);

    const auto state = first->getState();
    ASSERT_GT (state.getSize(), 0u);
    second->setState (state);
    EXPECT_EQ (second->findParameter ("size")->getCurrentValueAsText(), "0.310");
    EXPECT_EQ (second->findParameter ("quality")->getCurrentValueAsText(), "Clean 48k");
    // The two texts above cover size and quality. Comparing the whole blocks also covers what else
    // the state holds, and shows that restoring and saving again changes nothing.
    EXPECT_EQ (second->getState(), state);
}
