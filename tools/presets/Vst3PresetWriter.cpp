/*
 * Hands a component state to the VST3 SDK's preset writer, and turns a failure to open or to write
 * into a returned message instead of an exception.
 */
#include "presets/Vst3PresetWriter.h"

#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

namespace zarva::presets
{
std::string writeVst3Preset (const std::string& path, const ClassId& classId, const std::vector<char>& componentState,
                             const std::string& metaInfoXml)
{
    using namespace Steinberg;

    TUID tuid {};
    std::copy (classId.begin(), classId.end(), tuid);

    // owned takes over the reference that open returns without adding another, so the stream is
    // released on each way out of the function.
    auto file = owned (Vst::FileStream::open (path.c_str(), "wb"));
    if (file == nullptr)
        return "cannot write " + path;

    // The SDK's stream reads the caller's bytes in place.
    MemoryStream component (const_cast<char*> (componentState.data()), static_cast<TSize> (componentState.size()));
    const bool written = Vst::PresetFile::savePreset (file, FUID::fromTUID (tuid), &component, nullptr,
                                                      metaInfoXml.c_str(), static_cast<int32> (metaInfoXml.size()));
    return written ? std::string() : "the SDK could not write " + path;
}
} // namespace zarva::presets
