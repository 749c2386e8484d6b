#include "presets/PresetBank.h"

#include "plugin/ParameterIds.h"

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

FactoryPreset readPreset (const juce::var& entry)
{
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
        reject ("a preset is not an object");

    FactoryPreset preset;
    preset.name = entry["name"].toString().trim();
    preset.description = entry["description"].toString().trim();
    if (preset.name.isEmpty() || preset.description.isEmpty())
        reject ("every preset needs a name and a description");
    if (juce::File::createLegalFileName (preset.name) != preset.name)
        reject ("\"" + preset.name + "\" cannot be a file name");

    for (const auto& [key, value] : object->getProperties())
    {
        const auto id = key.toString();
        if (id == "name" || id == "description")
            continue;
        if (isMixParameter (id))
            reject ("\"" + preset.name + "\" sets \"" + id + "\": presets leave the mix levels alone");
        if (! isParameterId (id))
            reject ("\"" + preset.name + "\" sets an unknown parameter \"" + id + "\"");
        preset.values.emplace_back (id, value);
    }

    for (const char* id : kelvo::ids::all)
        if (! isMixParameter (id) && ! object->hasProperty (id))
            reject ("\"" + preset.name + "\" leaves out \"" + juce::String (id) + "\"");
    return preset;
}
} // namespace

bool isMixParameter (const juce::String& id)
{
    return id == kelvo::ids::dry || id == kelvo::ids::wet;
}

std::vector<FactoryPreset> readBank (const juce::File& table)
{
    if (! table.existsAsFile())
        reject ("cannot read the bank table " + table.getFullPathName());

    juce::var document;
    const auto parsed = juce::JSON::parse (table.loadFileAsString(), document);
    if (parsed.failed())
        reject (table.getFileName() + ": " + parsed.getErrorMessage());

    const auto* entries = document["presets"].getArray();
    if (entries == nullptr || entries->isEmpty())
        reject (table.getFileName() + " holds no \"presets\" list");

    std::vector<FactoryPreset> bank;
    for (const auto& entry : *entries)
    {
        auto preset = readPreset (entry);
        const bool taken =
            std::any_of (bank.begin(), bank.end(),
                         [&] (const FactoryPreset& other) { return other.name.equalsIgnoreCase (preset.name); });
        if (taken)
            reject ("two presets are named \"" + preset.name + "\"");
        bank.push_back (std::move (preset));
    }
    return bank;
}
} // namespace zarva::presets
