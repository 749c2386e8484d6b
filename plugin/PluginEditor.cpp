#include "plugin/PluginEditor.h"

#include "dsp/QualityModes.h"
#include "plugin/ParameterIds.h"

#include <array>

namespace
{
//==============================================================================
// Palette: black print on white card. The black is a near-black, not pure black.
const juce::Colour black = juce::Colour::fromRGB (5, 5, 5);
const juce::Colour white = juce::Colour::fromRGB (255, 255, 255);
const juce::Colour panel = juce::Colour::fromRGB (248, 248, 245);

// Captions and the freeze switch: bold Arial of the given height. A system without
// Arial (Linux) draws it in the framework's default sans-serif face, Liberation Sans
// (same metrics) where fonts-liberation is installed.
juce::Font labelFont (float height)
{
    return juce::FontOptions ("Arial", height, juce::Font::bold);
}

//==============================================================================
constexpr int editorWidth = 900;
constexpr int editorHeight = 560;

// The panel card, centred in the window (the halves truncate: 52, not 53, from the top).
constexpr int panelWidth = 760;
constexpr int panelHeight = 455;
constexpr float panelCornerSize = 30.0f;
constexpr float shadowOffset = 12.0f;
constexpr float frameThickness = 5.0f;

juce::Rectangle<int> panelBounds (juce::Rectangle<int> local)
{
    return { local.getX() + (local.getWidth() - panelWidth) / 2, local.getY() + (local.getHeight() - panelHeight) / 2,
             panelWidth, panelHeight };
}

// Title box and the rule under it, relative to the panel.
constexpr int titleTop = 20;
constexpr int titleHeight = 58;
constexpr int ruleTop = 84;
constexpr int ruleInset = 54;
constexpr float ruleThickness = 4.0f;

// Knob grid, relative to the panel: two rows of five 112 x 112 cells.
constexpr int gridLeft = 36;
constexpr int gridTop = 104;
constexpr int cellSize = 112;
constexpr int columnPitch = 144;
constexpr int rowPitch = 146;

// A knob and its caption inside a cell.
constexpr int knobStripHeight = 86;
constexpr int knobSize = 80;
constexpr int captionHeight = 26;

// Selector and switch, side by side under the grid.
constexpr int boxTop = 374;
constexpr int qualityLeft = 74;
constexpr int freezeLeft = 401;
constexpr int boxWidth = 285;
constexpr int boxHeight = 38;

// Knob travel: 270 degrees clockwise from half past seven to half past four.
constexpr float rotaryStartAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float rotaryEndAngle = 2.75f * juce::MathConstants<float>::pi;

// Look-and-feel geometry.
constexpr float boxCornerSize = 12.0f;
constexpr float boxOutlineThickness = 2.5f;
constexpr float pointerDiameter = 11.0f;

// The host keeps the keyboard: clicking a control must not take focus away from it.
template <typename... Components>
void refuseKeyboardFocus (Components&... components)
{
    (components.setWantsKeyboardFocus (false), ...);
}
} // namespace

//==============================================================================
HardwareLookAndFeel::HardwareLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::ComboBox::outlineColourId, black);
    setColour (juce::ComboBox::textColourId, black);
    setColour (juce::ComboBox::arrowColourId, black);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, black);
}

HardwareLookAndFeel::~HardwareLookAndFeel() = default;

void HardwareLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool isOn = button.getToggleState();
    const auto bounds = button.getLocalBounds().toFloat();
    const auto box = bounds.reduced (1.0f);

    g.setColour (white);
    g.fillRoundedRectangle (box, boxCornerSize);
    g.setColour (black);
    g.drawRoundedRectangle (box, boxCornerSize, boxOutlineThickness);

    // The state alone decides the text; the button's own text is never shown.
    g.setFont (labelFont (14.0f));
    g.drawText (isOn ? "FREEZE ON" : "FREEZE OFF", bounds.reduced (12.0f, 0.0f), juce::Justification::centred, true);
}

void HardwareLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox&)
{
    const juce::Rectangle<float> box (1.0f, 1.0f, juce::jmax (static_cast<float> (width) - 2.0f, 0.0f),
                                      juce::jmax (static_cast<float> (height) - 2.0f, 0.0f));

    g.setColour (white);
    g.fillRoundedRectangle (box, boxCornerSize);
    g.setColour (black);
    g.drawRoundedRectangle (box, boxCornerSize, boxOutlineThickness);

    // A downward chevron, 10 wide and 6 high, its tip 17 pixels in from the right.
    const auto ax = static_cast<float> (width) - 17.0f;
    const auto ay = 0.52f * static_cast<float> (height);
    g.drawLine (ax - 5.0f, ay - 3.0f, ax, ay + 3.0f, 2.0f);
    g.drawLine (ax, ay + 3.0f, ax + 5.0f, ay - 3.0f, 2.0f);
}

void HardwareLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float startAngle, float endAngle, juce::Slider&)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    const auto centre = area.getCentre();
    const auto size = juce::jmin (area.getWidth(), area.getHeight());

    // Body: a black disc 2 pixels inside the knob square.
    const auto bodyDiameter = juce::jmax (size - 4.0f, 0.0f);
    g.setColour (black);
    g.fillEllipse (juce::Rectangle<float> (bodyDiameter, bodyDiameter).withCentre (centre));

    // Face: the body less a fifth of its diameter on every side.
    const auto faceDiameter = juce::jmax (bodyDiameter - 0.4f * bodyDiameter, 0.0f);
    g.setColour (panel);
    g.fillEllipse (juce::Rectangle<float> (faceDiameter, faceDiameter).withCentre (centre));

    // Pointer: a dot on the face, turned clockwise from twelve o'clock.
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);
    const auto pointer = centre.getPointOnCircumference (0.34f * faceDiameter, angle);
    g.setColour (black);
    g.fillEllipse (juce::Rectangle<float> (pointerDiameter, pointerDiameter).withCentre (pointer));
}

void HardwareLookAndFeel::drawPanelCard (juce::Graphics& g, juce::Rectangle<float> card)
{
    // Drop shadow, card and frame: the card covers the shadow except a band at right and bottom.
    g.setColour (black);
    g.fillRoundedRectangle (card.translated (shadowOffset, shadowOffset), panelCornerSize);
    g.setColour (white);
    g.fillRoundedRectangle (card, panelCornerSize);
    g.setColour (black);
    g.drawRoundedRectangle (card, panelCornerSize, frameThickness);
}

void HardwareLookAndFeel::drawKnob (juce::Graphics& g, juce::Rectangle<int> area, float sliderPos)
{
    juce::Slider knob;
    drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), sliderPos, rotaryStartAngle,
                      rotaryEndAngle, knob);
}

//==============================================================================
KelvoVaporaReverbAudioProcessorEditor::KelvoVaporaReverbAudioProcessorEditor (KelvoVaporaReverbAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      reverbProcessor (p)
{
    namespace id = kelvo::ids;

    setLookAndFeel (&hardwareLookAndFeel);
    setSize (editorWidth, editorHeight);

    setupKnob (dryKnob, "DRY", id::dry);
    setupKnob (wetKnob, "WET", id::wet);
    setupKnob (sizeKnob, "SIZE", id::size);
    setupKnob (decayKnob, "DECAY", id::time);
    setupKnob (preDelayKnob, "PRE DELAY", id::predelay);
    setupKnob (toneKnob, "TONE", id::tone);
    setupKnob (diffusionKnob, "DIFFUSION", id::diffusion);
    setupKnob (modulationKnob, "MODULATION", id::mod);
    setupKnob (lowCutKnob, "LOW CUT", id::lowcut);
    setupKnob (gainKnob, "GAIN", id::pregain);

    // Items first, so that the attachment selects the current choice as it is made.
    // Item ID n stands for choice index n - 1.
    juce::StringArray qualityItems;
    for (const auto& mode : kelvo::dsp::qualityModes)
        qualityItems.add (mode.panelName);
    qualityBox.addItemList (qualityItems, 1);
    qualityBox.setJustificationType (juce::Justification::centred);
    qualityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        reverbProcessor.parameters, id::quality, qualityBox);
    addAndMakeVisible (qualityBox);

    // The look-and-feel spells the state; the button's own text stays as set here.
    freezeButton.setButtonText ("FREEZE OFF");
    freezeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        reverbProcessor.parameters, id::freeze, freezeButton);
    addAndMakeVisible (freezeButton);

    // Sliders and labels never want focus; the selector and the switch do by default.
    refuseKeyboardFocus (qualityBox, freezeButton);
}

KelvoVaporaReverbAudioProcessorEditor::~KelvoVaporaReverbAudioProcessorEditor()
{
    // The members then go in reverse order: attachments before their controls,
    // the look-and-feel after every control that used it.
    setLookAndFeel (nullptr);
}

void KelvoVaporaReverbAudioProcessorEditor::setupKnob (KnobControl& knob, const juce::String& caption,
                                                       const juce::String& parameterId)
{
    knob.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        reverbProcessor.parameters, parameterId, knob.slider);
    knob.slider.setDoubleClickReturnValue (false, 0.0); // the attachment turns it on; the panel has no reset
    addAndMakeVisible (knob.slider);

    knob.label.setText (caption, juce::dontSendNotification);
    knob.label.setFont (labelFont (15.0f));
    knob.label.setJustificationType (juce::Justification::centred);
    knob.label.setColour (juce::Label::textColourId, black);
    addAndMakeVisible (knob.label);
}

void KelvoVaporaReverbAudioProcessorEditor::layoutKnob (KnobControl& knob, juce::Rectangle<int> area)
{
    const int strip = juce::jmin (knobStripHeight, area.getHeight());

    knob.slider.setBounds (area.getX() + area.getWidth() / 2 - knobSize / 2, area.getY() + strip / 2 - knobSize / 2,
                           knobSize, knobSize);
    knob.label.setBounds (area.getX(), area.getY() + strip, area.getWidth(),
                          juce::jmin (captionHeight, area.getHeight() - strip));
}

void KelvoVaporaReverbAudioProcessorEditor::resized()
{
    const auto panelArea = panelBounds (getLocalBounds());

    // Grid order is neither member order nor setup order.
    const std::array<std::array<KnobControl*, 5>, 2> grid { {
        { &gainKnob, &dryKnob, &wetKnob, &sizeKnob, &decayKnob },
        { &preDelayKnob, &lowCutKnob, &toneKnob, &diffusionKnob, &modulationKnob },
    } };

    for (size_t row = 0; row < grid.size(); ++row)
        for (size_t column = 0; column < grid[row].size(); ++column)
            layoutKnob (*grid[row][column],
                        { panelArea.getX() + gridLeft + columnPitch * static_cast<int> (column),
                          panelArea.getY() + gridTop + rowPitch * static_cast<int> (row), cellSize, cellSize });

    qualityBox.setBounds (panelArea.getX() + qualityLeft, panelArea.getY() + boxTop, boxWidth, boxHeight);
    freezeButton.setBounds (panelArea.getX() + freezeLeft, panelArea.getY() + boxTop, boxWidth, boxHeight);
}

void KelvoVaporaReverbAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (white);

    const auto panelArea = panelBounds (getLocalBounds());
    const auto card = panelArea.toFloat();

    HardwareLookAndFeel::drawPanelCard (g, card);

    // Title and the rule under it, still in black.
    g.setFont (juce::FontOptions ("Arial Black", 44.0f, juce::Font::bold));
    g.drawText ("ZARVA DOZI", panelArea.withTrimmedTop (titleTop).withHeight (titleHeight),
                juce::Justification::centred, true);

    const auto ruleY = static_cast<float> (panelArea.getY() + ruleTop);
    g.drawLine (static_cast<float> (panelArea.getX() + ruleInset), ruleY,
                static_cast<float> (panelArea.getRight() - ruleInset), ruleY, ruleThickness);
}
