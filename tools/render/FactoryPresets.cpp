#include "render/FactoryPresets.h"

#include "host/AudioFiles.h"
#include "plugin/PresetIdentity.h"
#include "render/RenderOptions.h"

namespace zarva::render
{
namespace
{
juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    files.sort();
    return files;
}

struct FactoryBank
{
    juce::File folder;
    std::vector<host::Vst3Preset> presets;
};

FactoryBank readFactoryBank()
{
    const auto folders = factoryBankFolders();
    for (const auto& folder : folders)
    {
        const auto files = presetFilesIn (folder);
        if (files.isEmpty())
            continue;

        FactoryBank bank { folder, {} };
        for (const auto& file : files)
            bank.presets.push_back (readPresetFile (file));
        return bank;
    }

    juce::StringArray places;
    for (const auto& folder : folders)
        places.add (host::displayPath (folder));
    fail ("no factory presets in " + places.joinIntoString (" or ") + " (scripts/run.sh builds and installs them)");
}
} // namespace

bool namesPresetFile (const juce::String& text)
{
    return text.endsWithIgnoreCase (".vstpreset") || text.containsChar ('/');
}

juce::Array<juce::File> factoryBankFolders()
{
    juce::Array<juce::File> folders;
    if (const juce::String built (ZARVA_FACTORY_PRESETS); built.isNotEmpty())
        folders.add (juce::File (built));
    folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                     .getChildFile (".vst3/presets/Quintor Lab/Zarva Redo"));
    return folders;
}

namespace
{
// A preset answers to its name in any case, its identifier, and its LV2 URI, as hosts show them.
bool answersTo (const host::Vst3Preset& preset, const juce::String& text)
{
    const auto asked = text.trim();
    return preset.name.equalsIgnoreCase (asked) ||
           kelvo::presets::presetIdentifier (preset.name).equalsIgnoreCase (asked) ||
           kelvo::presets::presetUri (ZARVA_LV2_URI, preset.name) == asked;
}
} // namespace

host::Vst3Preset findFactoryPreset (const juce::String& name)
{
    auto bank = readFactoryBank();
    juce::StringArray names;
    for (auto& preset : bank.presets)
    {
        if (answersTo (preset, name))
            return std::move (preset);
        names.add (preset.name);
    }
    failUsage ("unknown preset '" + name + "'; the factory presets are " + names.joinIntoString (", ") +
               " (see --list-presets)");
}

host::Vst3Preset readPresetFile (const juce::File& file)
{
    juce::String error;
    auto preset = host::readVst3Preset (file, error);
    if (! preset)
        fail (error);
    return std::move (*preset);
}

void listFactoryPresets (std::ostream& out)
{
    const auto bank = readFactoryBank();
    out << "Factory presets in " << bank.folder.getFullPathName() << ":\n";
    juce::StringArray identifiers;
    int width = 0, identifierWidth = 0;
    for (const auto& preset : bank.presets)
    {
        identifiers.add (kelvo::presets::presetIdentifier (preset.name));
        width = juce::jmax (width, preset.name.length());
        identifierWidth = juce::jmax (identifierWidth, identifiers.strings.getLast().length());
    }
    for (size_t i = 0; i < bank.presets.size(); ++i)
        out << bank.presets[i].name.paddedRight (' ', width + 2)
            << identifiers[static_cast<int> (i)].paddedRight (' ', identifierWidth + 2) << bank.presets[i].description
            << "\n";
}
} // namespace zarva::render
