/*
 * Renders the editor into an image and checks what is painted, pixel by pixel where the geometry
 * is fixed and by the extent of dark ink where text is drawn. Tests set parameters first and then
 * call render, because an image doesn't follow later changes. checkPixels compares single points,
 * shifted by knobOrigin for the knobs, while inkBounds finds how far the dark pixels reach in an
 * area. The last test looks at the fonts alone, without an editor.
 */
#include "EditorProbe.h"

using zarva::test::EditorFixture;
using zarva::test::knobTable;
using zarva::test::setPlain;
namespace id = kelvo::ids;

namespace
{
const juce::Colour black = juce::Colour::fromRGB (5, 5, 5);
const juce::Colour white = juce::Colour::fromRGB (255, 255, 255);
// Slightly off white, so a knob's face can be told from the white around it.
const juce::Colour panel = juce::Colour::fromRGB (248, 248, 245);

// Renders the editor and its controls at 1:1, without a window.
juce::Image render (juce::Component& editor)
{
    // At a scale of 1 one image pixel is one unit of the editor, so bounds from the layout can
    // index the image directly.
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

bool isDark (juce::Colour c)
{
    // Brightness follows the strongest of the three channels: black gives 5 / 255, about 0.02, and
    // the panel colour 248 / 255, about 0.97. Half-covered edge pixels fall in between.
    return c.getBrightness() < 0.5f;
}

// The smallest rectangle holding every dark pixel of the area; empty if there is none.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Rectangle<int> ink;
    bool found = false;
    // The area must lie inside the image: a pixel read outside comes back as transparent black,
    // which counts as dark.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isDark (image.getPixelAt (x, y)))
            {
                // One pixel wide and high, so that the union takes in the last pixel too: dark
                // pixels at (3, 4) and (7, 9) give a rectangle at (3, 4) of 5 x 6.
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                ink = found ? ink.getUnion (pixel) : pixel;
                found = true;
            }
    return ink;
}

// The first three ask for an exact colour, so their points must keep clear of blended edges; Dark
// accepts a blend.
enum class Expect
{
    White,
    Black,
    Panel,
    Dark // an anti-aliased line: mostly covered
};

struct PixelRule
{
    // Relative to the offset given to checkPixels, which is the image's corner by default.
    int x, y;
    Expect expect;
    const char* rule;
};

void checkPixels (const juce::Image& image, std::initializer_list<PixelRule> rules, juce::Point<int> offset = {})
{
    for (const auto& r : rules)
    {
        const auto c = image.getPixelAt (offset.x + r.x, offset.y + r.y);
        // Gives the position in the whole image, so that a failing knob point can be found in the
        // render.
        const auto where = juce::String (offset.x + r.x) + ", " + juce::String (offset.y + r.y) + ": " + r.rule +
                           " (got " + c.toDisplayString (true) + ")";
        switch (r.expect)
        {
        case Expect::White: EXPECT_EQ (c, white) << where; break;
        case Expect::Black: EXPECT_EQ (c, black) << where; break;
        case Expect::Panel: EXPECT_EQ (c, panel) << where; break;
        case Expect::Dark: EXPECT_TRUE (isDark (c)) << where; break;
        }
    }
}

juce::Point<int> knobOrigin (int row, int column)
{
    // The same grid as in the layout tests: row 1, column 3 gives 122 + 432 = 554 and 159 + 146 =
    // 305.
    return { 122 + 144 * column, 159 + 146 * row };
}
} // namespace

TEST (EditorRender, PanelStandsOutByItsShadowBandAndFrameOnly)
{
    EditorFixture f;
    const auto image = render (*f.editor);
    // Stops here on a wrong size, as every coordinate below counts on it.
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 900, 560));

    // Most edges are tested by a point on each side. The panel spans x 70 to 830, so a band 12 px
    // wider ends at 842: 841 is black and 843 white. The rule starts at 70 + 54 = 124, so 126 is
    // black and 121 white.
    checkPixels (image,
                 {
                     { 10, 10, Expect::White, "the window outside the panel is white" },
                     { 60, 300, Expect::White, "no shadow on the left" },
                     { 450, 40, Expect::White, "no shadow above" },
                     { 69, 300, Expect::Black, "frame, left edge (x 67.5 to 72.5)" },
                     { 71, 300, Expect::Black, "frame, left edge" },
                     { 76, 300, Expect::White, "the panel inside the frame is white" },
                     { 450, 51, Expect::Black, "frame, top edge (panel top at y 52, not 53)" },
                     { 450, 57, Expect::White, "panel under the top edge" },
                     { 829, 300, Expect::Black, "frame, right edge" },
                     { 836, 300, Expect::Black, "shadow band at the right" },
                     { 841, 300, Expect::Black, "shadow band ends 12 px right of the panel" },
                     { 843, 300, Expect::White, "white beyond the shadow band" },
                     { 450, 512, Expect::Black, "shadow band at the bottom" },
                     { 450, 518, Expect::Black, "shadow band ends 12 px below the panel" },
                     { 450, 520, Expect::White, "white beyond the bottom band" },
                     { 838, 56, Expect::White, "the shadow is offset: it starts 12 px below the panel's top" },
                     { 76, 515, Expect::White, "the shadow is offset: it starts 12 px right of the panel's left" },
                     { 126, 136, Expect::Black, "rule starts 54 px inside the panel" },
                     { 774, 136, Expect::Black, "rule ends 54 px inside the panel" },
                     { 121, 136, Expect::White, "nothing left of the rule" },
                     { 779, 136, Expect::White, "nothing right of the rule" },
                     { 450, 140, Expect::White, "the rule is 4 px thick" },
                     { 145, 445, Expect::Black, "selector outline" },
                     { 150, 445, Expect::White, "selector face" },
                     { 409, 445, Expect::Dark, "selector chevron, 17 px in from its right" },
                     { 472, 445, Expect::Black, "switch outline" },
                     { 477, 445, Expect::White, "switch face" },
                 });
}

TEST (EditorRender, KnobsAreBlackDiscsWithPanelFacesOnTheGrid)
{
    EditorFixture f;
    const auto image = render (*f.editor);

    for (const auto& row : knobTable)
    {
        SCOPED_TRACE (row.caption);
        // These points are relative to the knob's 80 x 80 square, so one list serves both rows and
        // all five columns.
        checkPixels (image,
                     {
                         { 1, 1, Expect::White, "corner of the knob square is bare" },
                         { 0, 40, Expect::White, "body starts 2 px inside the square" },
                         { 6, 40, Expect::Black, "body ring, left" },
                         { 40, 74, Expect::Black, "body ring, bottom" },
                         { 40, 40, Expect::Panel, "face at the centre" },
                     },
                     knobOrigin (row.row, row.column));

        // Its caption is printed in black just under it.
        EXPECT_FALSE (inkBounds (image, f.probe.caption (row.caption)->getBounds()).isEmpty());
    }
}

// The radius is 0.34 * 45.6 = 15.5, which puts the top dot's centre at y 24.5, in pixel 24. To the
// sides, 40 - 10.96 = 29.04 and 40 + 10.96 = 50.96 fall in pixels 29 and 50. Each case also checks
// the two other places, so a dot that is drawn twice or never moves fails.
TEST (EditorRender, PointerDotTurnsFromHalfPastSevenOverTheTopToHalfPastFour)
{
    // Dot centres for an 80 x 80 knob: r = 0.34 * 45.6 from (40, 40); r sin 45 = 10.96.
    const juce::Point<int> lowerLeft { 29, 50 }, top { 40, 24 }, lowerRight { 50, 50 };

    struct Case
    {
        const char* rule;
        float position;
        juce::Point<int> dot, clear1, clear2;
    };
    const Case cases[] = {
        { "minimum points to half past seven", 0.0f, lowerLeft, top, lowerRight },
        { "centre points straight up", 0.5f, top, lowerLeft, lowerRight },
        { "maximum points to half past four", 1.0f, lowerRight, lowerLeft, top },
    };

    EditorFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // Takes the normalised position from 0 to 1, not a plain gain, so 0.5 is the middle of the
        // travel whatever the parameter's range is.
        f.processor.parameters.getParameter (id::pregain)->setValueNotifyingHost (c.position);
        const auto image = render (*f.editor);
        checkPixels (image,
                     { { c.dot.x, c.dot.y, Expect::Black, "the dot" },
                       { c.clear1.x, c.clear1.y, Expect::Panel, "face where the dot is not" },
                       { c.clear2.x, c.clear2.y, Expect::Panel, "face where the dot is not" } },
                     knobOrigin (0, 0)); // GAIN
    }
}

TEST (EditorRender, SwitchSpellsTheFreezeStateWhateverItsOwnText)
{
    EditorFixture f;
    const juce::Rectangle<int> switchArea (471, 426, 285, 38);
    // Leaves 261 x 30 at (483, 430). The black outline would otherwise count as ink and give both
    // states the same bounds.
    const auto textArea = switchArea.reduced (12, 4); // inside the outline

    setPlain (f.processor, id::freeze, 0.0f);
    const auto off = render (*f.editor);
    setPlain (f.processor, id::freeze, 1.0f);
    const auto on = render (*f.editor);

    const auto offInk = inkBounds (off, textArea);
    const auto onInk = inkBounds (on, textArea);
    // Checked first, because an empty rectangle has width 0 and would pass as the narrower text.
    ASSERT_FALSE (offInk.isEmpty());
    ASSERT_FALSE (onInk.isEmpty());

    // "FREEZE ON" is one letter shorter than "FREEZE OFF"; both are centred on the switch.
    EXPECT_LT (onInk.getWidth(), offInk.getWidth() - 5);
    EXPECT_NEAR (offInk.getCentreX(), switchArea.getCentreX(), 2);
    EXPECT_NEAR (onInk.getCentreX(), switchArea.getCentreX(), 2);

    // Nothing else on the panel depends on the switch.
    for (int y = 0; y < 560; y += 7)
        for (int x = 0; x < 900; x += 7)
        {
            if (! switchArea.contains (x, y))
            {
                // Ends the test at the first difference, rather than reporting up to some ten
                // thousand sampled points.
                ASSERT_EQ (on.getPixelAt (x, y), off.getPixelAt (x, y)) << x << ", " << y;
            }
        }
}

TEST (EditorRender, TitleIsCentredAndPrintedWithARealBoldFace)
{
    EditorFixture f;
    const auto image = render (*f.editor);

    // Centred on x 450 like the window, and ending at y 130, above the black rule that crosses the
    // panel around y 136.
    const juce::Rectangle<int> titleBox (80, 72, 740, 58); // the title box, clear of the frame
    const auto ink = inkBounds (image, titleBox);
    ASSERT_FALSE (ink.isEmpty()) << "no title drawn";
    EXPECT_NEAR (ink.getCentreX(), 450, 3);
    EXPECT_GT (ink.getWidth(), 150); // ten capitals at 44 px, not a few dots
    EXPECT_GT (ink.getHeight(), 25);
    // Ink as high as the box itself would mean that the letters run past it or that something else
    // was drawn there.
    EXPECT_LT (ink.getHeight(), 58);
}

TEST (EditorRender, PanelFontsResolveToRealFacesOnThisSystem)
{
    struct Case
    {
        const char* rule;
        juce::FontOptions options;
        const char* text;
    };
    const Case cases[] = {
        { "title", juce::FontOptions ("Arial Black", 44.0f, juce::Font::bold), "ZARVA DOZI" },
        { "captions", juce::FontOptions ("Arial", 15.0f, juce::Font::bold), "DIFFUSION" },
        { "switch", juce::FontOptions ("Arial", 14.0f, juce::Font::bold), "FREEZE OFF" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // Asks for a face that can show this text, which may be a substitute where the named font
        // is absent. That is why the checks below look at style and glyphs, not at the name.
        const auto face = juce::Font (c.options).findSuitableFontForText (c.text).getTypefacePtr();
        ASSERT_NE (face, nullptr);
        // Puts the face that was found into the test report, since it can differ from one system
        // to another.
        testing::Test::RecordProperty (c.rule, (face->getName() + " " + face->getStyle()).toStdString());
        EXPECT_TRUE (face->getStyle().containsIgnoreCase ("bold")) << face->getName() << " " << face->getStyle();

        // Real glyphs, not one missing-glyph box repeated: an I is far narrower than a D.
        const auto glyphWidth = [&] (const juce::String& letter)
        {
            // Measures the drawn outline, not the advance to the next letter, so the space around
            // a glyph doesn't count.
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (juce::Font (c.options), letter, 0.0f, 0.0f);
            juce::Path path;
            glyphs.createPath (path);
            return path.getBounds().getWidth();
        };
        EXPECT_GT (glyphWidth ("D"), 0.0f);
        // Two equal boxes fail here: at 20 px each, 20 is not below 10.
        EXPECT_LT (glyphWidth ("I"), 0.5f * glyphWidth ("D"));
    }
}
