#pragma once

// .vstpreset files, read with the VST3 SDK's own preset code, and the folders they
// are kept in: the app's preset menu and the render tool share this reader and the
// rule that merges the user's folder with the factory bank.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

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

//==============================================================================
// Where the plug-in's presets live on Linux, as the VST3 documentation lays the
// folders out: <presets folder>/<company>/<plug-in>. The last two come from the
// build (ZARVA_PRESET_SUBFOLDER, made in CMakeLists.txt from the names the plug-in
// shows hosts), so every reader and installer agrees on them.
//   yours:            ~/.vst3/presets/Quintor Lab/Zarva Redo
//   shared (factory): /usr/share/vst3/presets/Quintor Lab/Zarva Redo (the package's),
//                     /usr/local/share/vst3/presets/Quintor Lab/Zarva Redo (by hand)
juce::String presetSubfolder();
juce::File userPresetFolder();
juce::Array<juce::File> sharedPresetFolders();

// One preset of the merged list, with the file it came from.
struct ListedPreset
{
    Vst3Preset preset;
    juce::File file;
    bool fromUserFolder = false;
    bool replacesFactory = false; // the user's file of a factory preset's name, with other content
    bool isFactory() const { return preset.description.isNotEmpty() && ! replacesFactory; }
};

// The user's folder merged with the factory bank, which is the first of the factory
// folders that holds any .vstpreset file. A user's own preset never hides the bank:
// both are listed. Where a name (in any case) is in both, the user's file wins and
// is marked, unless it is a byte-for-byte copy of the factory file (as
// scripts/run.sh installs), which is listed once, as the factory preset.
struct PresetListing
{
    juce::File userFolder;
    juce::File factoryFolder;                    // none when no factory folder holds presets
    juce::Array<juce::File> factoryFoldersTried; // in the order they were looked at
    std::vector<ListedPreset> presets;           // the factory presets by name, then the user's by name
    juce::StringArray unreadable;                // "FILE: why" for each file of either folder that is no preset
    int unreadableFactoryFiles = 0;
};

PresetListing listPresets (const juce::File& userFolder, const juce::Array<juce::File>& factoryFolders);
} // namespace kelvo::presets
