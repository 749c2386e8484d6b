#pragma once

#include "host/Vst3PresetFile.h"

#include <ostream>
#include <vector>

namespace zarva::render
{
// True when a --preset argument names a file (a .vstpreset name or a path), not a preset by name.
bool namesPresetFile (const juce::String& text);

// A preset by its name, in any case, its identifier or its LV2 URI, from the
// user's folder (~/.vst3/presets/Quintor Lab/Zarva Redo) merged with the factory
// bank (the first of factoryBankFolders() that holds presets; see
// kelvo::presets::listPresets). Throws CommandError: exit 2 for an unknown name,
// 1 when there are no presets at all or a file of the factory bank is damaged.
host::Vst3Preset findNamedPreset (const juce::String& name);

// Any preset file. Throws CommandError (exit 1) when it is missing or damaged.
host::Vst3Preset readPresetFile (const juce::File& file);

// Prints the folders, then the merged list: name, identifier, and the description,
// with the user's presets marked as theirs (and where one takes a factory preset's
// place, that it does). Files that are no presets are named on `err`.
void listPresets (std::ostream& out, std::ostream& err);
} // namespace zarva::render
