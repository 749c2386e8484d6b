#pragma once

// A factory preset's identifier and LV2 URI, both made from its name. Hosts keep
// them in their projects, so the rule never changes: the name in lower case, every
// character that is not a letter or a digit a hyphen ("Dark Plate": dark-plate).

#include <juce_core/juce_core.h>

namespace kelvo::presets
{
inline juce::String presetIdentifier (const juce::String& name)
{
    juce::String identifier;
    for (auto c : name.toLowerCase())
        identifier += juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : "-";
    return identifier;
}

inline juce::String presetUri (const juce::String& pluginUri, const juce::String& name)
{
    return pluginUri + ":preset:" + presetIdentifier (name);
}
} // namespace kelvo::presets
