/*
 * Turns the JSON bank table into checked FactoryPreset values and reads numbers back for
 * comparison. readBank parses the file and passes each entry to readPreset, which converts each
 * setting through readValue. A fault found on the way goes through reject as an exception, so a
 * caller gets the whole bank or nothing. storedValue and readStateValues stand apart from that
 * path and answer with -1 or an empty map instead.
 */
#include "presets/PresetBank.h"

#include "dsp/QualityModes.h"
#include "plugin/ParameterIds.h"
#include "plugin/StateRestore.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <stdexcept>

namespace zarva::presets
{
namespace
{
[[noreturn]] void reject (const juce::String& why)
{
    throw std::runtime_error (why.toStdString());
}

bool isParameterId (const juce::String& key)
{
    return std::any_of (std::begin (kelvo::ids::all), std::end (kelvo::ids::all),
                        [&] (const char* id) { return key == id; });
}

TableValue readValue (const juce::String& preset, const juce::String& id, const juce::var& value)
{
    // The kind of the JSON value picks the variant's alternative, and the casts fix it: true
    // becomes a bool, 1 a double and "1" a string.
    if (value.isBool())
        return static_cast<bool> (value);
    if (value.isString())
        return value.toString().toStdString();
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    reject ("\"" + preset + "\" gives \"" + id + "\" a value that is neither a number, true/false nor a name");
}

FactoryPreset readPreset (const juce::var& entry)
{
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
        reject ("a preset is not an object");

    const auto name = entry["name"].toString().trim();
    const auto description = entry["description"].toString().trim();
    if (name.isEmpty() || description.isEmpty())
        reject ("every preset needs a name and a description");
    // A name passes only if cleaning it for use as a file name changes nothing: "A/B" would lose
    // its slash, so it is refused.
    if (juce::File::createLegalFileName (name) != name)
        reject ("\"" + name + "\" cannot be a file name");

    FactoryPreset preset { name.toStdString(), description.toStdString(), {} };
    for (const auto& [key, value] : object->getProperties())
    {
        const auto id = key.toString();
        if (id == "name" || id == "description" || id == "ring_seconds") // the last: measured, not set
            continue;
        if (isMixParameter (id.toStdString()))
            reject ("\"" + name + "\" sets \"" + id + "\": presets leave the mix levels alone");
        if (! isParameterId (id))
            reject ("\"" + name + "\" sets an unknown parameter \"" + id + "\"");
        preset.values.emplace_back (id.toStdString(), readValue (name, id, value));
    }

    // The loop above sees only what the entry holds, so missing parameters need this second pass.
    // After both, the values cover every parameter except the mix levels.
    for (const char* id : kelvo::ids::all)
        if (! isMixParameter (id) && ! object->hasProperty (id))
            reject ("\"" + name + "\" leaves out \"" + juce::String (id) + "\"");
    return preset;
}
} // namespace

bool isMixParameter (const std::string& id)
{
    return id == kelvo::ids::dry || id == kelvo::ids::wet;
}

std::vector<FactoryPreset> readBank (const std::string& tablePath)
{
    const juce::File table (tablePath);
    if (! table.existsAsFile())
        reject ("cannot read the bank table " + table.getFullPathName());

    juce::var document;
    const auto parsed = juce::JSON::parse (table.loadFileAsString(), document);
    if (parsed.failed())
        reject (table.getFileName() + ": " + parsed.getErrorMessage());

    // A missing key and a value that is not a list both give a null pointer here.
    const auto* entries = document["presets"].getArray();
    if (entries == nullptr || entries->isEmpty())
        reject (table.getFileName() + " holds no \"presets\" list");

    std::vector<FactoryPreset> bank;
    for (const auto& entry : *entries)
    {
        auto preset = readPreset (entry);
        // Case is ignored because "Hall" and "hall" would be one file on a file system that
        // ignores case.
        const bool taken =
            std::any_of (bank.begin(), bank.end(),
                         [&] (const FactoryPreset& other)
                         { return juce::String (other.name).equalsIgnoreCase (juce::String (preset.name)); });
        if (taken)
            reject ("two presets are named \"" + preset.name + "\"");
        bank.push_back (std::move (preset));
    }
    return bank;
}

std::map<std::string, double> readStateValues (const std::vector<char>& processorState)
{
    std::map<std::string, double> values;
    const auto xml = kelvo::state::readStateXml (processorState.data(), static_cast<int> (processorState.size()));
    if (xml == nullptr)
        return values;
    // A repeated ID keeps its last value, and a child without a value attribute reads as 0.
    for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        values[child->getStringAttribute ("id").toStdString()] = child->getDoubleAttribute ("value");
    return values;
}
double storedValue (const TableValue& value)
{
    if (const auto* number = std::get_if<double> (&value))
        return *number;
    if (const auto* on = std::get_if<bool> (&value))
        return *on ? 1.0 : 0.0;
    const auto& name = std::get<std::string> (value);
    // The position in qualityModes is the stored number, so the third mode gives 2.0. Reordering
    // that table changes what this returns.
    for (int i = 0; i < kelvo::dsp::qualityModeCount; ++i)
        if (name == kelvo::dsp::qualityModes[i].hostName)
            return static_cast<double> (i);
    return -1.0;
}

} // namespace zarva::presets
