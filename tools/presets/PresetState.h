#pragma once

#include "presets/PresetBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zarva::presets
{
// The component state of a preset: the block the processor itself writes once the
// preset's values are set on it, without the mix levels' children, so restoring
// it leaves those where they are. Throws std::runtime_error when a value is not
// one the parameter can take (out of range, off its step, an unknown choice).
juce::MemoryBlock makePresetState (const FactoryPreset& preset);
} // namespace zarva::presets
