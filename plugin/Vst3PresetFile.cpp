#include "plugin/Vst3PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The framework's copy of the SDK: its VST3 code compiles the preset reader in (the
// render tool's hosting, and the app through Vst3SdkCode.cpp).
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wextra-semi",
                                     "-Wzero-as-null-pointer-constant")
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <limits>

namespace kelvo::presets
{
namespace
{
using namespace Steinberg;

juce::MemoryBlock readChunk (Vst::PresetFile& reader, IBStream& stream, Vst::ChunkType type)
{
    const auto* entry = reader.getEntry (type);
    if (entry == nullptr || entry->size <= 0 || entry->size > std::numeric_limits<int32>::max() ||
        stream.seek (entry->offset, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return {};

    juce::MemoryBlock chunk (static_cast<size_t> (entry->size));
    int32 read = 0;
    if (stream.read (chunk.getData(), static_cast<int32> (entry->size), &read) != kResultOk || read != entry->size)
        return {};
    return chunk;
}

// The value of one attribute of the meta-information's XML, or empty.
juce::String metaAttribute (const juce::XmlElement* info, const juce::String& key)
{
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

    const auto metaInfo = readChunk (reader, stream, Vst::kMetaInfo);
    const auto info = juce::parseXML (metaInfo.toString());
    preset.name = metaAttribute (info.get(), "Name");
    if (preset.name.isEmpty())
        preset.name = juce::File::createFileWithoutCheckingPath (fileName).getFileNameWithoutExtension();
    preset.description = metaAttribute (info.get(), descriptionKey);
    return preset;
}

juce::Array<Vst3Preset> readPresetFolder (const juce::File& folder)
{
    constexpr juce::int64 largestPresetBytes = 1 << 24; // ours are a few kilobytes
    juce::Array<Vst3Preset> presets;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
    {
        juce::MemoryBlock bytes;
        juce::String reason;
        if (file.getSize() < largestPresetBytes && file.loadFileAsData (bytes))
            if (auto preset = parseVst3Preset (bytes, file.getFileName(), reason))
                presets.add (std::move (*preset));
    }
    std::sort (presets.begin(), presets.end(),
               [] (const auto& a, const auto& b) { return a.name.compareNatural (b.name) < 0; });
    return presets;
}
} // namespace kelvo::presets
