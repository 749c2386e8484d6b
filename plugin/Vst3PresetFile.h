#pragma once

// .vstpreset files, read with the VST3 SDK's own preset code: the app's preset menu
// and the render tool share this reader.

#include <juce_core/juce_core.h>

#include <optional>

namespace kelvo::presets
{
// A .vstpreset file as the SDK's preset reader sees it.
struct Vst3Preset
{
    juce::String name;        // the meta-information's name, else the file's name without its extension
    juce::String description; // our own key in the meta-information; empty in other presets
    juce::MemoryBlock componentState;
    juce::MemoryBlock fileData; // the whole file, as a host hands it to the plug-in
};

// The key our factory presets keep their description under.
inline constexpr const char* descriptionKey = "QuintorLab.Description";

// Reads a preset file's bytes. nullopt, and in `reason` why (a phrase to follow the
// file's name), when they are not a preset with a component state.
std::optional<Vst3Preset> parseVst3Preset (const juce::MemoryBlock& bytes, const juce::String& fileName,
                                           juce::String& reason);

// The .vstpreset files of a folder, read and sorted by name; unreadable ones are left out.
juce::Array<Vst3Preset> readPresetFolder (const juce::File& folder);
} // namespace kelvo::presets
