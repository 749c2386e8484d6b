#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zarva::presets
{
using ClassId = std::array<std::uint8_t, 16>; // the processor class ID's bytes, in the factory's order

// Writes a .vstpreset file with the SDK's own preset file code: the header with
// the class ID, the component state as its one state chunk (no controller state),
// and the meta-information XML. Empty on success, else a one-line reason.
std::string writeVst3Preset (const std::string& path, const ClassId& classId, const std::vector<char>& componentState,
                             const std::string& metaInfoXml);
} // namespace zarva::presets
