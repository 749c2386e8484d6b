/*
 * Checks where the editor puts its controls and that none of them asks for the keyboard. The grid
 * tests look each control up by its caption through the probe and compare its bounds with the
 * tables below. The layoutKnob test needs no editor: it lays out a loose knob and caption in areas
 * of different sizes. The focus test walks the whole component tree.
 */
#include "EditorProbe.h"

#include <functional>

using zarva::test::EditorFixture;
using zarva::test::knobTable;
using Editor = KelvoVaporaReverbAudioProcessorEditor;

namespace
{
// Grid positions in the 900 x 560 window, whose panel starts at (70, 52).
constexpr int knobX[] = { 122, 266, 410, 554, 698 };
constexpr int knobY[] = { 159, 305 };
// Each caption starts 16 px left of its knob, half the difference between their widths of 112 and
// 80.
constexpr int captionX[] = { 106, 250, 394, 538, 682 };
// Each caption starts 83 px below its knob's top, 3 px under the 80 px square: 159 + 83 = 242.
constexpr int captionY[] = { 242, 388 };

// Visits a child before that child's own children, and never the parent it is given. The visitor
// must not add or remove children, since the loop runs over the live list.
void forEachDescendant (juce::Component& parent, const std::function<void (juce::Component&)>& visit)
{
    for (auto* child : parent.getChildren())
    {
        visit (*child);
        forEachDescendant (*child, visit);
    }
}
} // namespace

TEST (EditorLayout, WindowIsAFixed900By560)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->getBounds(), juce::Rectangle<int> (0, 0, 900, 560));
    EXPECT_FALSE (f.editor->isResizable());
}

TEST (EditorLayout, EveryKnobAndCaptionSitsInItsGridCell)
{
    EditorFixture f;

    for (const auto& row : knobTable)
    {
        SCOPED_TRACE (row.caption);
        auto* caption = f.probe.caption (row.caption);
        auto* knob = f.probe.knob (row.caption);
        ASSERT_NE (caption, nullptr);
        ASSERT_NE (knob, nullptr);

        const auto r = static_cast<size_t> (row.row);
        const auto c = static_cast<size_t> (row.column);
        // TONE, in row 1 and column 2, must have its knob at (410, 305) and its caption at (394,
        // 388).
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (knobX[c], knobY[r], 80, 80));
        EXPECT_EQ (caption->getBounds(), juce::Rectangle<int> (captionX[c], captionY[r], 112, 26));

        // A bare rotary knob: no value box or any other readout inside it.
        EXPECT_TRUE (knob->isRotary());
        EXPECT_EQ (knob->getNumChildComponents(), 0);
    }
}

TEST (EditorLayout, SelectorAndSwitchSitSideBySideUnderTheGrid)
{
    EditorFixture f;
    ASSERT_NE (f.probe.qualityBox(), nullptr);
    ASSERT_NE (f.probe.freezeButton(), nullptr);

    EXPECT_EQ (f.probe.qualityBox()->getBounds(), juce::Rectangle<int> (144, 426, 285, 38));
    EXPECT_EQ (f.probe.freezeButton()->getBounds(), juce::Rectangle<int> (471, 426, 285, 38));
}

TEST (EditorLayout, LayoutKnobKeepsTheKnob80By80AndShortensTheCaptionInLowAreas)
{
    struct Case
    {
        const char* rule;
        juce::Rectangle<int> area, knob, caption;
    };

    // Expected bounds share the area's coordinates. In the second case the knob is at 10 + (112 -
    // 80) / 2 = 26 and 20 + 3 = 23, and the caption gets the 100 - 86 = 14 px left below it.
    const Case cases[] = {
        { "a full 112 x 112 cell", { 0, 0, 112, 112 }, { 16, 3, 80, 80 }, { 0, 86, 112, 26 } },
        { "an area lower than 112 shortens the caption",
          { 10, 20, 112, 100 },
          { 26, 23, 80, 80 },
          { 10, 106, 112, 14 } },
        { "an area exactly 86 high leaves no caption", { 0, 0, 112, 86 }, { 16, 3, 80, 80 }, { 0, 86, 112, 0 } },
        { "an area lower than 86 centres the knob on it", { 0, 0, 112, 60 }, { 16, -10, 80, 80 }, { 0, 60, 112, 0 } },
        { "odd sizes truncate the halves; captions never exceed 26",
          { 5, 5, 101, 113 },
          { 15, 8, 80, 80 },
          { 5, 91, 101, 26 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        Editor::KnobControl knob;
        Editor::layoutKnob (knob, c.area);
        EXPECT_EQ (knob.slider.getBounds(), c.knob);
        EXPECT_EQ (knob.label.getBounds(), c.caption);
    }
}

TEST (EditorLayout, NoPartOfTheEditorTakesKeyboardFocus)
{
    EditorFixture f;
    // Asked separately, because the walk below skips the editor itself.
    EXPECT_FALSE (f.editor->getWantsKeyboardFocus());

    int visited = 0;
    forEachDescendant (*f.editor,
                       [&] (juce::Component& c)
                       {
                           ++visited;
                           EXPECT_FALSE (c.getWantsKeyboardFocus()) << typeid (c).name() << " '" << c.getName() << "'";
                       });
    // A lower bound, since controls may bring children of their own, as a combo box does with its
    // label.
    EXPECT_GE (visited, 22); // ten knobs, ten captions, the selector and the switch
}
