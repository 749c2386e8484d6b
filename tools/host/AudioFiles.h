#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace zarva::host
{
// Audio read from a file, as two channels.
struct StereoAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int channelsInFile = 0;
};

// Reads a WAV, AIFF or FLAC file in full; a mono file is duplicated to both
// channels. A missing, unreadable, non-audio or truncated file, or one with more
// than two channels, gives nullopt and a one-line reason in `error`.
std::optional<StereoAudio> readStereoAudio (const juce::File& file, juce::String& error);

enum class SampleFormat
{
    int16,
    int24,
    float32
};

// A file written beside its target and renamed over it only when complete, so a
// failure never leaves a half-written or truncated target behind. Reserving
// checks the folder and creates the temporary file, so an unwritable place is
// found before any work is done; the temporary file goes away unless published.
class PendingFile final
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    bool reserve (juce::String& error);
    const juce::File& getTarget() const noexcept { return target; }

    // Fills the temporary file through `fill`.
    bool write (const std::function<bool (juce::OutputStream&)>& fill, juce::String& error);
    bool write (const juce::MemoryBlock& content, juce::String& error);
    // Renames the written temporary file over the target.
    bool publish (juce::String& error);

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    bool written = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

// Encodes a WAV file into `stream` (which the caller keeps).
bool writeWav (juce::OutputStream& stream, const juce::AudioBuffer<float>& audio, double sampleRate,
               SampleFormat format);

// Reads a whole file; nullopt and a reason when it is missing or unreadable.
std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, juce::String& error);

// The path as the user would recognise it: relative to the working folder when inside it.
juce::String displayPath (const juce::File& file);
} // namespace zarva::host
