#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace zarva::host
{
// An audio file read block by block as two channels through libsndfile, in any
// format and sample type it reads (WAV and RF64, AIFF, FLAC, Ogg Vorbis, Opus,
// MP3 and more); a mono file plays on both sides.
class AudioFileReader final
{
public:
    // Opens the file and checks what can be checked before the audio is read.
    // `name` is how messages call the file. A missing, unreadable, non-audio or
    // truncated file, or one with more than two channels, gives nullptr and a
    // one-line reason in `error`.
    static std::unique_ptr<AudioFileReader> open (const juce::File& file, const juce::String& name,
                                                  juce::String& error);
    ~AudioFileReader();

    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getLength() const noexcept { return length; }
    int getChannelsInFile() const noexcept { return channels; }

    // Reads the next `count` frames into the start of both channels of `block`;
    // false, with a reason, when the file ends before its header said it would.
    bool readNext (juce::AudioBuffer<float>& block, int count, juce::String& error);

private:
    AudioFileReader (void* file, const juce::String& name, double sampleRate, juce::int64 length, int channels);

    void* file; // SNDFILE
    juce::String name;
    double sampleRate;
    juce::int64 length;
    int channels;
    bool mpeg = false; // its decoder may print on standard error while it reads
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (AudioFileReader)
};
} // namespace zarva::host
