#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

// Plain C++ on purpose: code that includes the VST3 SDK's own headers uses it too,
// and must not see the framework's copy of the SDK.
namespace zarva::presets
{
// A value as the table writes it: a number in plain units, a switch, or a choice by its name.
using TableValue = std::variant<double, bool, std::string>;

// One factory preset: a value for every parameter but the mix levels.
struct FactoryPreset
{
    std::string name;
    std::string description;
    std::vector<std::pair<std::string, TableValue>> values; // parameter ID and value, in the table's order
};

// The parameters a preset leaves as the user set them.
bool isMixParameter (const std::string& id);

// Reads the bank table. Throws std::runtime_error with a one-line reason when the
// file is missing or not the table: no presets, a preset without a name or a
// description, a name that cannot be a file name or is given twice, a mix level,
// an unknown parameter, a parameter left out, or a value of the wrong kind.
std::vector<FactoryPreset> readBank (const std::string& tablePath);

// The value a table entry means as the processor stores it: a number as it is, a
// switch as 0 or 1, a choice as the index of the quality mode of that name (-1 for
// no such mode).
double storedValue (const TableValue& value);

// The plain values of the PARAM children of a component state block's XML (the
// processor's part: magic, length, XML). Empty when the block cannot be read.
std::map<std::string, double> readStateValues (const std::vector<char>& processorState);
} // namespace zarva::presets
