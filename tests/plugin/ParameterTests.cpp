/*
 * Pins down what a host can read from the processor and set on it: parameters, fixed answers,
 * programs and bus layouts. The parameter tests take the expected values from one table or from
 * the range formulas, and compare them with both the parameter objects and the plain values the
 * processor holds. Each test builds its own processor, so a value set in one cannot reach another.
 * No audio is processed here.
 */
#include "ProcessorFixture.h"

#include <cmath>

using zarva::test::setPlain;

namespace
{
// Rows are matched to parameters by index, so a row's position is checked as well as its contents.
// Ranges and defaults are in plain units, not the 0 to 1 scale a host automates.
struct ParameterRow
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// The parameter table as a host sees it, in registration order.
const ParameterRow parameterTable[] = {
    { "dry", "Dry", 0.0f, 1.5f, 0.001f, 1.0f, 1.0f, "" },
    { "wet", "Wet", 0.0f, 1.5f, 0.001f, 1.0f, 0.35f, "" },
    { "size", "Size / Time", 0.0f, 1.0f, 0.001f, 1.0f, 0.75f, "" },
    { "time", "Decay", 0.0f, 0.999f, 0.001f, 1.0f, 0.75f, "" },
    { "predelay", "Predelay", 0.0f, 250.0f, 0.1f, 2.0f, 0.0f, "ms" },
    { "tone", "Tone", 0.0f, 1.0f, 0.001f, 1.0f, 0.45f, "" },
    { "diffusion", "Diffusion", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f, "" },
    { "lowcut", "Lowcut", 20.0f, 1000.0f, 0.1f, 0.35f, 80.0f, "Hz" },
    { "pregain", "Pregain", 0.0f, 4.0f, 0.001f, 1.0f, 0.2f, "" },
    { "freeze", "Freeze", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "" },
    { "mod", "Mod", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, "" },
    { "quality", "Quality", 0.0f, 3.0f, 1.0f, 1.0f, 1.0f, "" },
};
} // namespace

TEST (Parameters, HostSeesTheTwelveParametersInOrderWithTheirRangesAndDefaults)
{
    KelvoVaporaReverbAudioProcessor processor;
    const auto& params = processor.getParameters();
    // Fatal, because the loop uses the parameter index to read the table and would run past its
    // end if there were more parameters than rows.
    ASSERT_EQ (params.size(), 12);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // The host's list holds base-class pointers; the ID, range and conversions are read
        // through the ranged type.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (64), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());

        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // getDefaultValue is on the 0 to 1 scale, so it is converted before the comparison. The
        // next check is separate: a new processor must also start out holding that default.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
    }
}

TEST (Parameters, TypesAndChoicesMatchTheirControls)
{
    KelvoVaporaReverbAudioProcessor processor;
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.parameters.getParameter ("freeze")), nullptr);

    auto* quality = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("quality"));
    ASSERT_NE (quality, nullptr);
    // The stored value is an index into this list, so the order counts as much as the texts: a
    // plain value of 2 selects "Sunny Tape".
    EXPECT_EQ (quality->choices,
               juce::StringArray ({ "Clean 48k", "Cold Digital", "Sunny Tape", "Scorched Cassette" }));
    EXPECT_EQ (quality->getIndex(), 1);
    EXPECT_EQ (quality->getCurrentValueAsText(), "Cold Digital");

    for (auto* id : { "dry", "wet", "size", "time", "predelay", "tone", "diffusion", "lowcut", "pregain", "mod" })
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (id)), nullptr) << id;
}

// A travel p maps to start + (end - start) * p^(1 / skew). A skew below 1, as for lowcut, gives
// the low values more of the travel; one above 1, as for predelay, gives more to the high values.
TEST (Parameters, SkewedControlsPlaceTheirValuesAlongTheTravel)
{
    KelvoVaporaReverbAudioProcessor processor;
    auto* predelay = processor.parameters.getParameter ("predelay");
    auto* lowcut = processor.parameters.getParameter ("lowcut");

    // Half travel lands on the interval nearest the exact curve value.
    EXPECT_NEAR (predelay->convertFrom0to1 (0.5f), 250.0 * std::sqrt (0.5), 0.05);
    // The exact curve gives about 155.25 Hz, which snaps to 155.3. The tolerance is half of the
    // 0.1 Hz interval.
    EXPECT_NEAR (lowcut->convertFrom0to1 (0.5f), 20.0 + 980.0 * std::pow (0.5, 1.0 / 0.35), 0.05);
    EXPECT_NEAR (lowcut->convertTo0to1 (80.0f), std::pow (60.0 / 980.0, 0.35), 1.0e-6);
    // The default of 80 Hz sits at about 0.376 of the travel; without the skew it would be at
    // 0.061.
    EXPECT_GT (lowcut->convertTo0to1 (80.0f), 1.0f / 3.0f);
}

// Steps are counted from the start of the range: 123.456 Hz lies 1034.56 steps of 0.1 above 20,
// which rounds to 1035 and gives 123.5. The tolerance of 1.0e-4 is finer than the smallest step,
// so landing one step off fails.
TEST (Parameters, HostValuesBetweenStepsSnapToTheInterval)
{
    struct Case
    {
        const char* id;
        float plainSet, plainExpected;
    };
    const Case cases[] = {
        { "size", 0.12345f, 0.123f },   // 0.001 steps
        { "predelay", 12.34f, 12.3f },  // 0.1 ms steps
        { "lowcut", 123.456f, 123.5f }, // 0.1 Hz steps
        { "time", 1.0f, 0.999f },       // limited to its range
        { "quality", 2.4f, 2.0f },      // choice index
    };

    KelvoVaporaReverbAudioProcessor processor;
    for (const auto& c : cases)
    {
        setPlain (processor, c.id, c.plainSet);
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.plainExpected, 1.0e-4) << c.id;
    }
}

TEST (Processor, AnswersTheHostsFixedQueries)
{
    KelvoVaporaReverbAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Zarva Redo");
    EXPECT_EQ (processor.getTailLengthSeconds(), 8.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // With no bypass parameter of its own, the processor is bypassed through processBlockBypassed.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, HasOneNamelessProgramThatCannotBeChanged)
{
    KelvoVaporaReverbAudioProcessor processor;
    // Moved off its default of 0.75, so a program change that reset the parameters would show.
    setPlain (processor, "size", 0.3f);
    const auto before = zarva::test::plainValues (processor);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Indices 1 and 7 lie beyond the single program and must still give an empty name.
    for (int i : { 0, 1, 7 })
        EXPECT_EQ (processor.getProgramName (i), "");
    EXPECT_EQ (zarva::test::plainValues (processor), before);
}

TEST (Processor, AcceptsOnlyStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out;
        // Tells a bus that is present but disabled from no bus at all: the first adds an entry to
        // the layout, the second leaves the input list empty.
        bool hasInputBus, accepted;
    };
    const Case cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true, true },
        { "mono to mono", Set::mono(), Set::mono(), true, false },
        { "mono to stereo", Set::mono(), Set::stereo(), true, false },
        { "stereo to mono", Set::stereo(), Set::mono(), true, false },
        { "disabled input", Set::disabled(), Set::stereo(), true, false },
        { "no input bus", Set(), Set::stereo(), false, false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), true, false },
    };

    KelvoVaporaReverbAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInputBus)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}
