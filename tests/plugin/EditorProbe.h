#pragma once

#include "ProcessorFixture.h"
#include "plugin/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace zarva::test
{
// Finds the editor's controls the way a user does: by their captions and kinds.
// A knob's slider is the child added just before its caption.
class EditorProbe
{
public:
    explicit EditorProbe (juce::Component& editorToProbe)
        : editor (editorToProbe)
    {
    }

    juce::Label* caption (const juce::String& text) const
    {
        for (auto* child : editor.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
                return label;
        return nullptr;
    }

    juce::Slider* knob (const juce::String& captionText) const
    {
        const auto index = editor.getIndexOfChildComponent (caption (captionText));
        return index > 0 ? dynamic_cast<juce::Slider*> (editor.getChildComponent (index - 1)) : nullptr;
    }

    template <typename ComponentType>
    ComponentType* only() const
    {
        ComponentType* found = nullptr;
        for (auto* child : editor.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
            {
                if (found != nullptr)
                    return nullptr;
                found = typed;
            }
        return found;
    }

    juce::ComboBox* qualityBox() const { return only<juce::ComboBox>(); }
    juce::ToggleButton* freezeButton() const { return only<juce::ToggleButton>(); }

private:
    juce::Component& editor;
};

// An editor over its own processor, as a host opens it.
struct EditorFixture
{
    KelvoVaporaReverbAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
    EditorProbe probe { *editor };
};

// The parameter a caption's knob turns, and a plain value on the parameter's grid
// away from its default, used to see the knob and the parameter follow each other.
struct KnobRow
{
    const char* caption;
    const char* parameterId;
    float hostValue;
    float knobValue;
    int row, column; // cell on the panel's grid
};

inline constexpr KnobRow knobTable[] = {
    { "GAIN", kelvo::ids::pregain, 1.5f, 3.2f, 0, 0 },
    { "DRY", kelvo::ids::dry, 0.25f, 1.2f, 0, 1 },
    { "WET", kelvo::ids::wet, 0.8f, 1.4f, 0, 2 },
    { "SIZE", kelvo::ids::size, 0.3f, 0.9f, 0, 3 },
    { "DECAY", kelvo::ids::time, 0.2f, 0.95f, 0, 4 },
    { "PRE DELAY", kelvo::ids::predelay, 120.0f, 30.5f, 1, 0 },
    { "LOW CUT", kelvo::ids::lowcut, 400.0f, 150.5f, 1, 1 },
    { "TONE", kelvo::ids::tone, 0.9f, 0.1f, 1, 2 },
    { "DIFFUSION", kelvo::ids::diffusion, 0.2f, 0.5f, 1, 3 },
    { "MODULATION", kelvo::ids::mod, 0.6f, 0.35f, 1, 4 },
};

inline float plainValue (KelvoVaporaReverbAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace zarva::test
