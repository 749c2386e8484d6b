#pragma once

// The plug-in's saved state as bytes and as the framework's text form of them,
// which its LV2 state property holds; and the parameter values inside a block.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zarva::lv2
{
// "SIZE." then 6-bit groups, least significant first, from the framework's alphabet.
std::string toFrameworkBase64 (const std::string& bytes);
std::optional<std::string> fromFrameworkBase64 (const std::string& text);

// The PARAM values in a state block (magic, length, XML), by ID.
std::map<std::string, float> stateBlockValues (const std::string& block);

std::string readFile (const std::string& path);
void writeFile (const std::string& path, const std::string& bytes);
} // namespace zarva::lv2
