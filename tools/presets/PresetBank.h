#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zarva::presets
{
// One factory preset as the bank table writes it: a value for every parameter
// but the mix levels, in plain units (a number, a switch as true/false, the
// quality by its name).
struct FactoryPreset
{
    juce::String name;
    juce::String description;
    std::vector<std::pair<juce::String, juce::var>> values; // parameter ID, plain value, in the table's order
};

// The parameters a preset leaves as the user set them.
bool isMixParameter (const juce::String& id);

// Reads the bank table. Throws std::runtime_error with a one-line reason when the
// file is missing or not the table: no presets, a preset without a name or a
// description, a name given twice, a mix level, an unknown parameter, or a
// parameter left out.
std::vector<FactoryPreset> readBank (const juce::File& table);
} // namespace zarva::presets
