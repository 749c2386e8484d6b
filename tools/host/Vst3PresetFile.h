#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zarva::host
{
// A .vstpreset file as the VST3 SDK's preset reader sees it.
struct Vst3Preset
{
    juce::String name;        // the meta-information's name, else the file's name without its extension
    juce::String description; // our own key in the meta-information; empty in other presets
    juce::MemoryBlock componentState;
    juce::MemoryBlock fileData; // the whole file, as a host hands it to the plug-in
};

// The key our factory presets keep their description under.
inline constexpr const char* descriptionKey = "QuintorLab.Description";

// Reads a preset file with the SDK's PresetFile. nullopt and a one-line reason
// when the file cannot be read or is not a preset with a component state.
std::optional<Vst3Preset> readVst3Preset (const juce::File& file, juce::String& error);
} // namespace zarva::host
