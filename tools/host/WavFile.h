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

enum class SampleFormat
{
    int16,
    int24,
    float32
};

int bitsOf (SampleFormat format);

// Writes WAV audio block by block.
class AudioFileWriter
{
public:
    virtual ~AudioFileWriter() = default;
    // Appends the first `count` frames of the buffer's channels.
    virtual bool write (const juce::AudioBuffer<float>& block, int count) = 0;
    // Completes the file (its header's sizes, where the stream can seek).
    virtual bool finish() = 0;
};

// A WAV file on a stream that can seek: the framework's writer, which fills in
// the sizes at the end and switches to RF64 when the audio passes 4 GiB.
std::unique_ptr<AudioFileWriter> createWavFileWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, SampleFormat format);

// A WAV stream for a pipe: the header goes first with its sizes open (0xFFFFFFFF),
// as a reader of a stream expects, and nothing is ever rewritten.
std::unique_ptr<AudioFileWriter> createStreamedWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                          int channels, SampleFormat format);
} // namespace zarva::host
