#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Flat, printed-hardware drawing: black knobs with a light face and a pointer dot,
// white rounded boxes with a heavy outline for the selector and the freeze switch.
class HardwareLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    HardwareLookAndFeel();
    ~HardwareLookAndFeel() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // The panel's card: its drop shadow, the white card and the frame, with the
    // panel's corner, shadow and frame sizes. The editor paints its panel with it,
    // and the app's icon (tools/icon) a small card around one knob.
    static void drawPanelCard (juce::Graphics&, juce::Rectangle<float> card);

    // A knob at `sliderPos` (0 to 1) of its travel, as the editor's knobs turn.
    void drawKnob (juce::Graphics&, juce::Rectangle<int> area, float sliderPos);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HardwareLookAndFeel)
};

// The fixed 900 x 560 panel: ten knobs, the quality selector and the freeze switch,
// each bound to one parameter of the processor's tree.
class KelvoVaporaReverbAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    // A rotary knob with its caption underneath. The attachment is declared last so
    // that it is released while its slider still exists.
    struct KnobControl final
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    explicit KelvoVaporaReverbAudioProcessorEditor (KelvoVaporaReverbAudioProcessor&);
    ~KelvoVaporaReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Puts an 80 x 80 knob at the centre of the area's top strip and the caption under it.
    static void layoutKnob (KnobControl& knob, juce::Rectangle<int> area);

private:
    void setupKnob (KnobControl& knob, const juce::String& caption, const juce::String& parameterId);

    KelvoVaporaReverbAudioProcessor& reverbProcessor;
    HardwareLookAndFeel hardwareLookAndFeel; // built before the controls, destroyed after them

    KnobControl dryKnob;
    KnobControl wetKnob;
    KnobControl sizeKnob;
    KnobControl decayKnob;
    KnobControl preDelayKnob;
    KnobControl toneKnob;
    KnobControl diffusionKnob;
    KnobControl lowCutKnob;
    KnobControl gainKnob;
    KnobControl modulationKnob;

    juce::ComboBox qualityBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> qualityAttachment;

    juce::ToggleButton freezeButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoVaporaReverbAudioProcessorEditor)
};
