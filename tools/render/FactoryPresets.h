#pragma once

#include "host/Vst3PresetFile.h"

#include <ostream>
#include <vector>

namespace zarva::render
{
// Where the factory bank is looked for, in order: the folder this build wrote it
// to, then where scripts/run.sh installs it and VST3 hosts find it
// (~/.vst3/presets/Quintor Lab/Zarva Redo). The first that holds presets is the bank.
juce::Array<juce::File> factoryBankFolders();

// True when a --preset argument names a file (a .vstpreset name or a path), not a factory preset.
bool namesPresetFile (const juce::String& text);

// A factory preset by its name, in any case. Throws CommandError: exit 2 for an
// unknown name, 1 when the bank is missing or one of its files is damaged.
host::Vst3Preset findFactoryPreset (const juce::String& name);

// Any preset file. Throws CommandError (exit 1) when it is missing or damaged.
host::Vst3Preset readPresetFile (const juce::File& file);

// Prints the bank, a name and its description per line, after the folder it came from.
void listFactoryPresets (std::ostream& out);
} // namespace zarva::render
