// Writes the factory bank for the build:
//   zarva-make-presets BANK.json --vst3 FOLDER   one .vstpreset file per preset; the
//                                                folder is the bank's own and is
//                                                emptied of older presets
//   zarva-make-presets BANK.json --lv2 BUNDLE    the bank inside a built LV2 bundle
#include "presets/Lv2Presets.h"
#include "presets/PresetBank.h"
#include "presets/PresetState.h"
#include "presets/Vst3PresetWriter.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <stdexcept>

namespace
{
using namespace zarva::presets;

// The processor class ID the VST3 wrapper gives the plug-in: two fixed words,
// then the manufacturer and plug-in codes.
ClassId processorClassId()
{
    ClassId id {};
    // The manufacturer and plug-in codes come from the plug-in's build settings. The ID has to
    // equal the plug-in's own, as a host matches a preset file to a plug-in by it.
    const juce::uint32 words[] = { 0xabcdef01, 0x9182faeb, JucePlugin_ManufacturerCode, JucePlugin_PluginCode };
    // Highest byte first: 0xabcdef01 fills id[0] to id[3] with AB, CD, EF, 01.
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b)
            id[w * 4 + b] = static_cast<std::uint8_t> (words[w] >> (24 - 8 * b));
    return id;
}

void addAttribute (juce::XmlElement& info, const juce::String& id, const juce::String& value, bool writeProtected)
{
    // The new element belongs to `info`, which deletes it.
    auto* attribute = info.createNewChildElement ("Attr");
    attribute->setAttribute ("id", id);
    attribute->setAttribute ("value", value);
    attribute->setAttribute ("type", "string");
    attribute->setAttribute ("flags", writeProtected ? "writeProtected" : "");
}

// The meta-information chunk: the SDK's keys, and the description under our own.
std::string metaInfo (const FactoryPreset& preset)
{
    juce::XmlElement info ("MetaInfo");
    addAttribute (info, "MediaType", "VstPreset", true);
    addAttribute (info, "PlugInName", JucePlugin_Name, true);
    addAttribute (info, "PlugInCategory", "Fx", true);
    addAttribute (info, "Name", juce::String (preset.name), false);
    addAttribute (info, "QuintorLab.Description", juce::String (preset.description), false);
    juce::XmlElement::TextFormat format;
    // toStdString() gives UTF-8, so the XML declaration has to name that encoding.
    format.customEncoding = "utf-8";
    return info.toString (format).toStdString();
}

std::vector<BuiltPreset> buildBank (const juce::File& table)
{
    std::vector<BuiltPreset> bank;
    for (auto& preset : readBank (table.getFullPathName().toStdString()))
    {
        // Made before the preset is moved into the bank, as it reads the preset.
        auto state = makePresetState (preset);
        bank.push_back ({ std::move (preset), std::move (state) });
    }
    return bank;
}

void writeVst3Presets (const std::vector<BuiltPreset>& bank, const juce::File& folder)
{
    // An existing folder counts as success.
    if (! folder.createDirectory())
        throw std::runtime_error ("cannot create " + folder.getFullPathName().toStdString());
    // Without this, a preset renamed or removed in the bank would leave its old file behind.
    // Subfolders and files with other extensions are not touched.
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    for (const auto& [preset, state] : bank)
    {
        const std::vector<char> bytes (static_cast<const char*> (state.getData()),
                                       static_cast<const char*> (state.getData()) + state.getSize());
        // The preset's name is the file's name as it stands, so names must differ within the bank
        // and suit a file system.
        const auto file = folder.getChildFile (juce::String (preset.name) + ".vstpreset");
        if (const auto error =
                writeVst3Preset (file.getFullPathName().toStdString(), processorClassId(), bytes, metaInfo (preset));
            ! error.empty())
            throw std::runtime_error (error);
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // argv[2] is read only when all three arguments are there; any other count leaves the format
    // empty and ends in the usage message.
    const juce::String format = argc == 4 ? argv[2] : "";
    if (format != "--vst3" && format != "--lv2")
    {
        std::cerr << "usage: zarva-make-presets BANK.json --vst3 FOLDER | --lv2 BUNDLE\n";
        return 2;
    }

    // Lives until main returns, so JUCE's message manager exists while the states are built.
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        // Relative arguments are resolved against the working directory; getChildFile() takes an
        // absolute path as it is.
        const auto here = juce::File::getCurrentWorkingDirectory();
        // The whole bank is built before the target is touched, so a bank that throws here leaves
        // the earlier presets in place.
        const auto bank = buildBank (here.getChildFile (argv[1]));
        const auto target = here.getChildFile (argv[3]);
        if (format == "--vst3")
            writeVst3Presets (bank, target);
        else
        {
            // A failure here throws past dropEmptyLinks(), leaving dsp.ttl as it was.
            writeLv2Presets (target, bank);
            dropEmptyLinks (target);
        }
        std::cout << "wrote " << bank.size() << " presets into " << target.getFullPathName() << "\n";
    }
    catch (const std::exception& e)
    {
        // Exceptions from reading, building and writing all end here with exit code 1; wrong usage
        // gives 2.
        std::cerr << "zarva-make-presets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
