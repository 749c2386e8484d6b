#pragma once

#include "presets/PresetBank.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace zarva::presets
{
// A preset with the state block it restores.
struct BuiltPreset
{
    FactoryPreset preset;
    juce::MemoryBlock state;
};

// Writes the bank into a built LV2 bundle's manifest: each preset with its name,
// description and state (the processor's block, as the plug-in's own LV2 state
// stores it). The framework rewrites the manifest on every build with one
// blank-named preset for the plug-in's nameless program; that entry is dropped,
// as are the bank's entries from an earlier run. Throws std::runtime_error when
// the manifest cannot be read or written.
void writeLv2Presets (const juce::File& bundle, const std::vector<BuiltPreset>& bank);

// The framework's helper writes the vendor's e-mail and home page into dsp.ttl
// even when they are not set, as the empty link <>, which hosts resolve to the
// file's own path. Drops those lines. Throws std::runtime_error when dsp.ttl
// cannot be read or written.
void dropEmptyLinks (const juce::File& bundle);
} // namespace zarva::presets
