/*
 * Reads the whole file and passes its bytes to the plug-in's parser, putting the file's path
 * before the parser's reason if it fails.
 */
#include "host/Vst3PresetFile.h"

#include "host/AudioFiles.h"

namespace zarva::host
{
std::optional<Vst3Preset> readVst3Preset (const juce::File& file, juce::String& error)
{
    const auto bytes = readWholeFile (file, error);
    if (! bytes)
        return std::nullopt;
    juce::String reason;
    auto preset = kelvo::presets::parseVst3Preset (*bytes, file.getFileName(), reason);
    if (! preset)
        error = displayPath (file) + ": " + reason;
    return preset;
}
} // namespace zarva::host
