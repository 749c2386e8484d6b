/*
 * Reads .vstpreset bytes through the SDK's chunk reader and builds the merged list of factory and
 * user presets. parseVst3Preset turns one file's bytes into a preset, taking its state and
 * meta-information with readChunk; readFolder applies it to the files of one folder and keeps the
 * refused ones with their reasons. listPresets reads the first factory folder that holds preset
 * files, then the user's folder, settles the names found in both, and sorts the result. Nothing is
 * cached between calls, so each listing reads the folders again.
 */
#include "plugin/Vst3PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The framework's copy of the SDK: its VST3 code compiles the preset reader in (the
// render tool's hosting, and the app through Vst3SdkCode.cpp).
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wextra-semi",
                                     "-Wzero-as-null-pointer-constant")
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#ifndef ZARVA_PRESET_SUBFOLDER
#error "ZARVA_PRESET_SUBFOLDER comes from CMakeLists.txt"
#endif

#include <algorithm>
#include <iterator>
#include <limits>

namespace kelvo::presets
{
namespace
{
using namespace Steinberg;

// Copies one chunk out of the stream at the place its entry gives, so readChunkList must have run
// on the reader first. A chunk that is absent, has no bytes, is larger than an int32 can count, or
// cannot be read whole comes back as an empty block, which is the callers' sign of failure.
juce::MemoryBlock readChunk (Vst::PresetFile& reader, IBStream& stream, Vst::ChunkType type)
{
    const auto* entry = reader.getEntry (type);
    if (entry == nullptr || entry->size <= 0 || entry->size > std::numeric_limits<int32>::max() ||
        stream.seek (entry->offset, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return {};

    juce::MemoryBlock chunk (static_cast<size_t> (entry->size));
    int32 read = 0;
    // Comparing the count catches a chunk whose entry promises more bytes than the stream has
    // left, such as 500 promised and 300 there.
    if (stream.read (chunk.getData(), static_cast<int32> (entry->size), &read) != kResultOk || read != entry->size)
        return {};
    return chunk;
}

// The value of one attribute of the meta-information's XML, or empty.
juce::String metaAttribute (const juce::XmlElement* info, const juce::String& key)
{
    // Null when the meta-information did not parse, which gives the same empty result as a missing
    // key.
    if (info != nullptr)
        for (const auto* attribute : info->getChildIterator())
            if (attribute->getStringAttribute ("id") == key)
                return attribute->getStringAttribute ("value");
    return {};
}
} // namespace

std::optional<Vst3Preset> parseVst3Preset (const juce::MemoryBlock& bytes, const juce::String& fileName,
                                           juce::String& reason)
{
    Vst3Preset preset;
    preset.fileData = bytes;
    // The SDK's stream reads a copy in place; it is released only by this scope.
    auto copy = bytes;
    // Declared after the copy and before the reader, so destruction runs reader, stream, bytes,
    // and none of them is left pointing at something already gone.
    MemoryStream stream (copy.getData(), static_cast<TSize> (copy.getSize()));
    Vst::PresetFile reader (&stream);
    if (! reader.readChunkList())
    {
        reason = "is not a VST3 preset file (its header or chunk list is damaged)";
        return std::nullopt;
    }

    preset.componentState = readChunk (reader, stream, Vst::kComponentState);
    if (preset.componentState.isEmpty())
    {
        reason = "the preset holds no plug-in state, or its state is cut short";
        return std::nullopt;
    }

    // This chunk is optional: when it is missing or its XML does not parse, info is null, both
    // attributes come back empty, and the preset is still accepted under its file's name.
    const auto metaInfo = readChunk (reader, stream, Vst::kMetaInfo);
    const auto info = juce::parseXML (metaInfo.toString());
    preset.name = metaAttribute (info.get(), "Name");
    if (preset.name.isEmpty())
        preset.name = juce::File::createFileWithoutCheckingPath (fileName).getFileNameWithoutExtension();
    preset.description = metaAttribute (info.get(), descriptionKey);
    return preset;
}

namespace
{
struct FolderContents
{
    std::vector<ListedPreset> presets;
    juce::StringArray unreadable;
};

// Natural order compares runs of digits as numbers, so "Pad 2" comes before "Pad 10".
bool byName (const ListedPreset& a, const ListedPreset& b)
{
    return a.preset.name.compareNatural (b.preset.name) < 0;
}

// The .vstpreset files of a folder, read and sorted by name, and the ones that are no preset.
FolderContents readFolder (const juce::File& folder, bool userFolder)
{
    constexpr juce::int64 largestPresetBytes = 1 << 24; // ours are a few kilobytes
    FolderContents contents;
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    // The order of a directory listing is not fixed; sorting by path first lets the stable sort
    // below keep presets of equal name in a repeatable order.
    files.sort();
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        juce::String reason = "cannot be read";
        if (file.getSize() >= largestPresetBytes)
            reason = "is too large for a preset";
        else if (file.loadFileAsData (bytes))
            if (auto preset = parseVst3Preset (bytes, file.getFileName(), reason))
            {
                contents.presets.push_back ({ std::move (*preset), file, userFolder, false });
                continue;
            }
        contents.unreadable.add (file.getFullPathName() + ": " + reason);
    }
    std::stable_sort (contents.presets.begin(), contents.presets.end(), byName);
    return contents;
}

// Unreadable files count too, so a factory folder with nothing but damaged presets still ends the
// search in listPresets, and its files are reported.
bool holdsPresetFiles (const FolderContents& contents)
{
    return ! contents.presets.empty() || ! contents.unreadable.isEmpty();
}

// The factory presets first, then the user's own, each group by name.
bool factoryFirstThenByName (const ListedPreset& a, const ListedPreset& b)
{
    if (a.isFactory() != b.isFactory())
        return a.isFactory();
    return byName (a, b);
}

juce::File presetFolderBelow (const juce::File& presetsRoot)
{
    return presetsRoot.getChildFile (presetSubfolder());
}
} // namespace

juce::Array<Vst3Preset> readPresetFolder (const juce::File& folder)
{
    juce::Array<Vst3Preset> presets;
    for (auto& listed : readFolder (folder, false).presets)
        presets.add (std::move (listed.preset));
    return presets;
}

//==============================================================================
juce::String presetSubfolder()
{
    return ZARVA_PRESET_SUBFOLDER;
}

juce::File userPresetFolder()
{
    return presetFolderBelow (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets"));
}

juce::Array<juce::File> sharedPresetFolders()
{
    return { presetFolderBelow (juce::File ("/usr/share/vst3/presets")),
             presetFolderBelow (juce::File ("/usr/local/share/vst3/presets")) };
}

PresetListing listPresets (const juce::File& userFolder, const juce::Array<juce::File>& factoryFolders)
{
    PresetListing listing;
    listing.userFolder = userFolder;
    listing.factoryFoldersTried = factoryFolders;

    FolderContents factory;
    for (const auto& folder : factoryFolders)
        if (auto contents = readFolder (folder, false); holdsPresetFiles (contents))
        {
            listing.factoryFolder = folder;
            factory = std::move (contents);
            break;
        }
    listing.unreadableFactoryFiles = factory.unreadable.size();
    listing.unreadable.addArray (factory.unreadable);

    auto user = readFolder (userFolder, true);
    listing.unreadable.addArray (user.unreadable);

    std::vector<ListedPreset> yours;
    for (auto& mine : user.presets)
    {
        const auto same =
            std::find_if (factory.presets.begin(), factory.presets.end(),
                          [&] (const auto& f) { return f.preset.name.equalsIgnoreCase (mine.preset.name); });
        if (same != factory.presets.end())
        {
            if (same->preset.fileData == mine.preset.fileData)
                continue; // a copy of the factory preset: listed once, from the bank
            // Makes isFactory() false even when the user's file carries a description, so it sorts
            // into the user's group. The factory entry is then erased, leaving this one for the
            // name.
            mine.replacesFactory = true;
            factory.presets.erase (same);
        }
        yours.push_back (std::move (mine));
    }

    // The factory presets (from the bank, or the user's copies of them where there is
    // no bank), then the user's own.
    listing.presets = std::move (factory.presets);
    std::move (yours.begin(), yours.end(), std::back_inserter (listing.presets));
    // The group comes from isFactory(), which looks at the description and not at the folder: a
    // described user file with no bank entry moves up among the factory presets, and a bank file
    // without a description moves down.
    std::stable_sort (listing.presets.begin(), listing.presets.end(), factoryFirstThenByName);
    return listing;
}
} // namespace kelvo::presets
