#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace zarva::host
{
// A WAV reader of our own, for what the framework's reader does not take: 64-bit
// float samples, and the open-ended sizes (0xFFFFFFFF) that a program streaming a
// WAV into a pipe writes because it cannot go back to fill them in; such a file
// is read to its end. It also reads PCM of 8 to 32 bits, 32-bit float, the
// extensible format and RF64. A header that announces more audio than the stream
// holds is refused here, before any audio is read.
//
// Returns the reader, or nullptr with `error` empty when the stream is not a WAV
// file at all, or nullptr with a reason when it is one that cannot be read. The
// stream must be able to seek.
std::unique_ptr<juce::AudioFormatReader> createWavReader (std::unique_ptr<juce::InputStream> stream,
                                                          juce::String& error);
} // namespace zarva::host
