#pragma once

#include "plugin/Vst3PresetFile.h"

#include <optional>

namespace zarva::host
{
using Vst3Preset = kelvo::presets::Vst3Preset;
using kelvo::presets::descriptionKey;

// Reads a preset file. nullopt and a one-line reason, naming the file, when it
// cannot be read or is not a preset with a component state.
std::optional<Vst3Preset> readVst3Preset (const juce::File& file, juce::String& error);
} // namespace zarva::host
