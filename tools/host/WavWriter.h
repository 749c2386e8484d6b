#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace zarva::host
{
enum class SampleFormat
{
    int16, // with triangular dither
    int24,
    float32
};

int bitsOf (SampleFormat format);

// Writes audio block by block.
class AudioFileWriter
{
public:
    virtual ~AudioFileWriter() = default;
    // Appends the first `count` frames of the buffer's channels.
    virtual bool write (const juce::AudioBuffer<float>& block, int count) = 0;
    // Completes the file (its header's sizes, where the stream can seek).
    virtual bool finish() = 0;
};

// The largest RIFF chunk a plain WAV file can state: its size field is 32 bits.
inline constexpr std::uint64_t largestRiffSize = 0xffffffffu;

// WAV is written by us at every depth, not by libsndfile: its float forms (a
// 16-byte fmt chunk, or the extensible one) make sox warn, while ours carries the
// 18-byte fmt chunk and a fact chunk; and it refuses to write WAV to a pipe. One
// writer keeps the layout alike across depths.
//
// A WAV file on a stream that can seek. The header reserves room for a ds64
// chunk (as a JUNK chunk); finish() fills in the sizes, and when the RIFF chunk
// would pass `riffLimit` bytes it turns the file into RF64 with the 64-bit sizes
// in that room. The limit is a parameter so the switch can be tested on a small file.
std::unique_ptr<AudioFileWriter> createWavFileWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, SampleFormat format,
                                                      std::uint64_t riffLimit = largestRiffSize);

// A WAV stream for a pipe: the header goes first with its sizes open (0xFFFFFFFF),
// as a reader of a stream expects, and nothing is ever rewritten.
std::unique_ptr<AudioFileWriter> createStreamedWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                          int channels, SampleFormat format);
} // namespace zarva::host
