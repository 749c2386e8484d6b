/*
 * Checks that the editor's controls and the processor's parameters follow each other both ways.
 * The first three tests write a parameter as the host would and read the control, then take a
 * snapshot of the values, move the control and read the parameter. expectOnlyChanged compares that
 * snapshot with the values afterwards, so a control that also moves a second parameter fails. The
 * last test opens and destroys editors over one processor and expects the values to stay put.
 */
#include "EditorProbe.h"

#include <algorithm>
#include <cmath>

using zarva::test::EditorFixture;
using zarva::test::knobTable;
using zarva::test::plainValue;
using zarva::test::plainValues;
using zarva::test::setPlain;
namespace id = kelvo::ids;

namespace
{
// Relative above 1 and absolute below it: 120 may be off by 0.012, while 0.25 may be off by
// 0.0001.
float tolerance (float value)
{
    return 1.0e-4f * std::max (1.0f, std::abs (value));
}

// Every parameter but one keeps the value it had.
void expectOnlyChanged (const std::array<float, 12>& before, const std::array<float, 12>& after, const char* changedId)
{
    for (size_t i = 0; i < before.size(); ++i)
    {
        // Compares the text of the ids, not their pointers. The index ties the two arrays to
        // id::all, so both must list the values in that order.
        if (juce::String (id::all[i]) != changedId)
        {
            EXPECT_EQ (after[i], before[i]) << id::all[i] << " moved with " << changedId;
        }
    }
}

// In the order of the parameter's plain values: index 2 is "SUNNY TAPE".
const char* const qualityItems[] = { "CLEAN 48K", "COLD DIGITAL", "SUNNY TAPE", "SCORCHED CASSETTE" };
} // namespace

TEST (EditorBinding, EachKnobFollowsTheHostAndTurnsOnlyItsOwnParameter)
{
    EditorFixture f;

    for (const auto& row : knobTable)
    {
        SCOPED_TRACE (row.caption);
        auto* knob = f.probe.knob (row.caption);
        ASSERT_NE (knob, nullptr);

        setPlain (f.processor, row.parameterId, row.hostValue);
        EXPECT_NEAR (knob->getValue(), row.hostValue, tolerance (row.hostValue));

        // Taken after the host's change, so that only what the knob moves can differ.
        const auto before = plainValues (f.processor);
        knob->setValue (row.knobValue, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (f.processor, row.parameterId), row.knobValue, tolerance (row.knobValue));
        expectOnlyChanged (before, plainValues (f.processor), row.parameterId);
    }
}

TEST (EditorBinding, SelectorShowsTheHostsChoiceAndSetsTheChosenOne)
{
    EditorFixture f;
    auto* box = f.probe.qualityBox();
    ASSERT_NE (box, nullptr);

    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (qualityItems[index]);
        setPlain (f.processor, id::quality, static_cast<float> (index));
        EXPECT_EQ (box->getText(), qualityItems[index]);
    }

    // The loop leaves index 3 selected, so picking another item is a real change and sends a
    // notification. Item ids run one ahead of the index: id 3 must give 2.
    const auto before = plainValues (f.processor);
    box->setSelectedId (3, juce::sendNotificationSync); // "SUNNY TAPE"
    EXPECT_EQ (plainValue (f.processor, id::quality), 2.0f);
    expectOnlyChanged (before, plainValues (f.processor), id::quality);
}

TEST (EditorBinding, SwitchFollowsFreezeAndAClickTogglesIt)
{
    EditorFixture f;
    auto* button = f.probe.freezeButton();
    ASSERT_NE (button, nullptr);

    setPlain (f.processor, id::freeze, 1.0f);
    EXPECT_TRUE (button->getToggleState());
    setPlain (f.processor, id::freeze, 0.0f);
    EXPECT_FALSE (button->getToggleState());

    // What a click does on a toggle button: flip the state with a synchronous notification.
    const auto before = plainValues (f.processor);
    button->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (plainValue (f.processor, id::freeze), 1.0f);
    expectOnlyChanged (before, plainValues (f.processor), id::freeze);

    button->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (plainValue (f.processor, id::freeze), 0.0f);

    // The look-and-feel spells the state; the button's own text never changes.
    EXPECT_EQ (button->getButtonText(), "FREEZE OFF");
}

TEST (EditorBinding, EditorsOpenedAndClosedOverOneProcessorShowItsStateAndChangeNothing)
{
    KelvoVaporaReverbAudioProcessor processor;
    for (const auto& row : knobTable)
        setPlain (processor, row.parameterId, row.hostValue);
    setPlain (processor, id::quality, 3.0f);
    setPlain (processor, id::freeze, 1.0f);

    const auto state = plainValues (processor);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        {
            // The inner scope destroys the editor before the values are compared, so a write made
            // while closing is caught as well.
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            const zarva::test::EditorProbe probe (*editor);

            for (const auto& row : knobTable)
                EXPECT_NEAR (probe.knob (row.caption)->getValue(), row.hostValue, tolerance (row.hostValue))
                    << row.caption;
            EXPECT_EQ (probe.qualityBox()->getText(), "SCORCHED CASSETTE");
            EXPECT_TRUE (probe.freezeButton()->getToggleState());
        }
        // An exact comparison with the state from before the first round, so even a rounded value
        // written back fails.
        EXPECT_EQ (plainValues (processor), state);
    }
}
