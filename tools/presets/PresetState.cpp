/*
 * Makes a preset's state block by setting the values on a real processor and letting it write its
 * own state. makePresetState looks up each parameter by ID, and applyValue sets it and reads it
 * back, so a value the parameter would alter ends in an exception. The mix levels come out of the
 * XML last, just before it is packed again.
 */
#include "presets/PresetState.h"

#include "plugin/ParameterIds.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace zarva::presets
{
namespace
{
[[noreturn]] void reject (const FactoryPreset& preset, const juce::String& id, const juce::String& why)
{
    throw std::runtime_error (preset.name + ", " + (id + ": " + why).toStdString());
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    // Parameters that are not ranged are passed over.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// The plain value the table gives, with a choice taken by its name.
float plainValue (const juce::RangedAudioParameter& parameter, const TableValue& value, bool& known)
{
    known = true;
    if (const auto* number = std::get_if<double> (&value))
        return static_cast<float> (*number);
    if (const auto* on = std::get_if<bool> (&value))
        return *on ? 1.0f : 0.0f;

    // Choice names match without regard to case. A name given to a parameter that is not a choice
    // gets index -1 too, and so counts as unknown.
    const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter);
    const int index = choice != nullptr ? choice->choices.indexOf (std::get<std::string> (value), true) : -1;
    known = index >= 0;
    return static_cast<float> (index);
}

juce::String describe (const TableValue& value)
{
    if (const auto* number = std::get_if<double> (&value))
        return juce::String (*number);
    if (const auto* on = std::get_if<bool> (&value))
        return *on ? "true" : "false";
    return std::get<std::string> (value);
}

void applyValue (juce::RangedAudioParameter& parameter, const FactoryPreset& preset, const TableValue& value)
{
    const auto id = parameter.getParameterID();
    bool known = false;
    const float plain = plainValue (parameter, value, known);
    if (! known)
        reject (preset, id, "\"" + describe (value) + "\" is not a value of this parameter");

    const auto& range = parameter.getNormalisableRange();
    // Checked before the conversion below, which would pull the value to the nearer end of the
    // range.
    if (plain < range.start || plain > range.end)
        reject (preset, id, juce::String (plain) + " is out of range");

    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
    // Setting a value snaps it to the parameter's step, so reading it back shows whether it moved.
    // With a step of 0.1, 0.25 comes back about 0.05 away and is refused. The tolerance only
    // absorbs float rounding: 0.0001 up to a size of 1, then in proportion, so 0.2 at 2000.
    const float stored = parameter.convertFrom0to1 (parameter.getValue());
    if (std::abs (stored - plain) > 1.0e-4f * juce::jmax (1.0f, std::abs (plain)))
        reject (preset, id,
                juce::String (plain) + " is not on the parameter's steps (it would be " + juce::String (stored) + ")");
}
} // namespace

juce::MemoryBlock makePresetState (const FactoryPreset& preset)
{
    // A new processor for each call keeps one preset's values out of the next.
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    for (const auto& [id, value] : preset.values)
    {
        auto* parameter = findParameter (*processor, id);
        if (parameter == nullptr)
            reject (preset, id, "the processor has no such parameter");
        applyValue (*parameter, preset, value);
    }

    juce::MemoryBlock full;
    processor->getStateInformation (full);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (full.getData(), static_cast<int> (full.getSize()));
    if (xml == nullptr)
        throw std::runtime_error ("the processor wrote a state block it cannot read back");

    for (const char* mix : { kelvo::ids::dry, kelvo::ids::wet })
        if (auto* child = xml->getChildByAttribute ("id", mix))
            xml->removeChildElement (child, true);

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}
} // namespace zarva::presets
