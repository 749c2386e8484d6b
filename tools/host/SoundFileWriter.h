#pragma once

#include "host/WavWriter.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace zarva::host
{
// The kinds of file the render tool writes, chosen by the output's extension.
enum class FileType
{
    wav,
    aiff,
    flac,
    ogg, // Ogg Vorbis
    opus,
    mp3
};

// The type an output's extension names (any case), or nothing.
std::optional<FileType> fileTypeOf (const juce::File& file);
juce::String extensionOf (FileType type); // ".flac"
juce::String nameOf (FileType type);      // "FLAC", "Ogg Vorbis"
bool isLossy (FileType type);

// The sample rates a type takes, lowest first; empty when it takes any.
std::vector<int> ratesTakenBy (FileType type);
// The taken rate closest to `rate` (the higher of two as close).
int nearestRateTakenBy (FileType type, double rate);

// Writes an AIFF, FLAC, Ogg Vorbis, Opus or MP3 file at `path` through
// libsndfile. PCM samples are quantised by us (see Quantiser.h). `quality`, from
// 0 to 1, sets the encoder of a lossy type. nullptr with a reason when the file
// cannot be started.
std::unique_ptr<AudioFileWriter> createSoundFileWriter (const juce::File& path, FileType type, double sampleRate,
                                                        int channels, SampleFormat format, double quality,
                                                        juce::String& error);
} // namespace zarva::host
