/*
 * Reads WAV and RF64 files, including ones whose header was never completed because they were
 * written as a stream. The chunks are walked once up to the audio, giving a layout with the
 * encoding, the start of the data and the number of frames. A reader built from that layout then
 * seeks straight to the frames asked for and converts them to float, whatever the file holds. The
 * layout is checked before a reader exists, so the reader relies on it without further tests.
 */
#include "host/WavFile.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace zarva::host
{
namespace
{
constexpr std::uint32_t openSize = 0xffffffffu; // a size the writer of a stream could not fill in
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr int formatExtensible = 0xfffe;

// Packs the four characters in the byte order readInt uses, so chunk names compare as plain
// integers.
std::uint32_t tag (const char* fourCharacters)
{
    return juce::ByteOrder::littleEndianInt (fourCharacters);
}

// Where the audio lies in a WAV file and how it is encoded.
struct WavLayout
{
    int format = 0;
    int channels = 0;
    int bits = 0;
    int frameBytes = 0;
    double sampleRate = 0.0;
    juce::int64 dataStart = 0;
    juce::int64 frames = 0;
};

bool isReadableEncoding (const WavLayout& l)
{
    const bool pcm = l.format == formatPcm && (l.bits == 8 || l.bits == 16 || l.bits == 24 || l.bits == 32);
    const bool floating = l.format == formatFloat && (l.bits == 32 || l.bits == 64);
    // The frame size must match exactly: stereo at 24 bits needs 6 bytes, so 24-bit samples stored
    // in 4-byte slots and marked as 24 bits are refused. This also rules out a frame size of zero,
    // by which scanHeader and the reader divide.
    return (pcm || floating) && l.channels > 0 && l.frameBytes == l.channels * l.bits / 8;
}

// Reads 16 bytes, or 26 for the extensible form, and leaves the rest to the caller, which seeks to
// the next chunk from the size. Fields go through an unsigned type because readShort is signed:
// 0xfffe would otherwise arrive as -2 and not match formatExtensible.
void readFormatChunk (juce::InputStream& in, std::uint32_t size, WavLayout& l)
{
    l.format = static_cast<std::uint16_t> (in.readShort());
    l.channels = static_cast<std::uint16_t> (in.readShort());
    l.sampleRate = static_cast<double> (static_cast<std::uint32_t> (in.readInt()));
    in.readInt(); // bytes per second
    l.frameBytes = static_cast<std::uint16_t> (in.readShort());
    l.bits = static_cast<std::uint16_t> (in.readShort());
    if (l.format == formatExtensible && size >= 40)
    {
        in.readShort();                                         // extension size
        in.readShort();                                         // valid bits
        in.readInt();                                           // channel mask
        l.format = static_cast<std::uint16_t> (in.readShort()); // the sub-format GUID starts with the format tag
    }
}

// What the walk found out. createWavReader turns each of these into an error text, except notWav,
// which gives none, and readable.
enum class Verdict
{
    notWav,
    damaged,
    unreadable,
    truncated,
    readable
};

// Walks the chunks up to the audio.
Verdict scanHeader (juce::InputStream& in, WavLayout& l)
{
    const auto total = in.getTotalLength();
    char id[4] {};
    if (in.read (id, 4) != 4)
        return Verdict::notWav;
    const bool rf64 = std::memcmp (id, "RF64", 4) == 0;
    if (! rf64 && std::memcmp (id, "RIFF", 4) != 0)
        return Verdict::notWav;
    const auto riffSize = static_cast<std::uint32_t> (in.readInt());
    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return Verdict::notWav;

    bool haveFormat = false;
    std::optional<juce::int64> dataSize64;
    while (! in.isExhausted())
    {
        const auto chunk = static_cast<std::uint32_t> (in.readInt());
        const auto size = static_cast<std::uint32_t> (in.readInt());
        const auto start = in.getPosition();

        // An RF64 file keeps its real 64-bit sizes in this chunk, since the 32-bit fields cannot
        // hold them.
        if (chunk == tag ("ds64") && rf64)
        {
            in.readInt64(); // RIFF size
            dataSize64 = in.readInt64();
        }
        else if (chunk == tag ("fmt "))
        {
            readFormatChunk (in, size, l);
            haveFormat = true;
        }
        else if (chunk == tag ("data"))
        {
            // The walk stops at the audio, so a format chunk that comes after it is of no use.
            if (! haveFormat)
                return Verdict::damaged;
            if (! isReadableEncoding (l))
                return Verdict::unreadable;

            l.dataStart = start;
            // A data size of 0 counts as unfinished only when the RIFF size was not filled in
            // either. With a real RIFF size it means a file with no audio, which is readable with
            // 0 frames.
            const bool streamed =
                ! rf64 && (size == openSize || (size == 0 && (riffSize == 0 || riffSize == openSize)));
            juce::int64 bytes = rf64 && size == openSize && dataSize64 ? *dataSize64 : static_cast<juce::int64> (size);
            // An unfinished header gives no length, so all that follows it is taken as audio.
            if (streamed)
                bytes = total - start;
            else if (start + bytes > total)
                return Verdict::truncated;
            // A partial frame at the end is dropped: 1003 bytes in frames of 4 make 250 frames.
            l.frames = bytes / l.frameBytes;
            return Verdict::readable;
        }

        // Chunks start at even offsets, so one of 5 bytes is followed by a padding byte and the
        // next begins 6 bytes on.
        if (! in.setPosition (start + size + (size & 1)))
            return Verdict::damaged;
    }
    return haveFormat ? Verdict::damaged : Verdict::notWav;
}

float sampleAt (const unsigned char* p, const WavLayout& l)
{
    switch (l.bits)
    {
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives 0.9921875.
    case 8: return static_cast<float> (static_cast<int> (*p) - 128) / 128.0f;
    case 16: return static_cast<float> (static_cast<std::int16_t> (juce::ByteOrder::littleEndianShort (p))) / 32768.0f;
    case 24: return static_cast<float> (juce::ByteOrder::littleEndian24Bit (p)) / 8388608.0f;
    case 32:
        if (l.format == formatFloat)
        {
            // Assembled as an integer first, so the byte order is right on any machine, and then
            // copied as bits instead of converted.
            const auto bitsOfFloat = juce::ByteOrder::littleEndianInt (p);
            float value;
            std::memcpy (&value, &bitsOfFloat, sizeof value);
            return value;
        }
        return static_cast<float> (
            static_cast<double> (static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (p))) / 2147483648.0);
    case 64:
    {
        const auto bitsOfDouble = juce::ByteOrder::littleEndianInt64 (p);
        double value;
        std::memcpy (&value, &bitsOfDouble, sizeof value);
        return static_cast<float> (value);
    }
    default: return 0.0f;
    }
}

class WavReader final : public juce::AudioFormatReader
{
public:
    WavReader (juce::InputStream* stream, const WavLayout& layoutIn)
        : juce::AudioFormatReader (stream, "WAV file"),
          layout (layoutIn)
    {
        sampleRate = layout.sampleRate;
        bitsPerSample = static_cast<unsigned int> (layout.bits);
        lengthInSamples = layout.frames;
        numChannels = static_cast<unsigned int> (layout.channels);
        // Set for PCM files too, because readSamples delivers floats for each encoding and callers
        // go by this flag to interpret the buffers.
        usesFloatingPointData = true;
    }

    // Reads the wanted frames in one go, then picks them apart by channel. The stream's position
    // and the byte buffer are shared between calls, so two threads must not read from one reader
    // at the same time.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Silences the part past the end of the file and shortens numSamples to what is left,
        // possibly to nothing.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        if (! input->setPosition (layout.dataStart + startSampleInFile * layout.frameBytes))
            return false;

        bytes.resize (static_cast<size_t> (numSamples * layout.frameBytes));
        const int got = input->read (bytes.data(), static_cast<int> (bytes.size()));
        // Only whole frames count, and a read error (a negative result) is treated as none.
        const int frames = juce::jmax (0, got) / layout.frameBytes;
        const int sampleBytes = layout.bits / 8;

        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            if (destChannels[channel] == nullptr)
                continue;
            // The base class passes int pointers, but the buffers carry floats when
            // usesFloatingPointData is set.
            auto* out = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
            // Channels the file does not have become silence, so a mono file read into two leaves
            // the second silent.
            if (channel >= layout.channels)
            {
                std::fill (out, out + numSamples, 0.0f);
                continue;
            }
            for (int i = 0; i < frames; ++i)
                out[i] = sampleAt (bytes.data() + i * layout.frameBytes + channel * sampleBytes, layout);
            // After a short read the rest is silenced, so no old data stays in the buffer, and the
            // result below is false.
            std::fill (out + frames, out + numSamples, 0.0f);
        }
        return frames == numSamples;
    }

private:
    WavLayout layout;
    std::vector<unsigned char> bytes;
};
} // namespace

// Owns the stream from the start, so it is destroyed on each refusal. A null result with `error`
// untouched means the data is not WAV at all; with a text, it is WAV but cannot be used.
std::unique_ptr<juce::AudioFormatReader> createWavReader (std::unique_ptr<juce::InputStream> stream,
                                                          juce::String& error)
{
    WavLayout layout;
    switch (scanHeader (*stream, layout))
    {
    case Verdict::notWav: return nullptr;
    case Verdict::damaged: error = "is a damaged WAV file (no format before its audio)"; return nullptr;
    case Verdict::unreadable:
        error = "is a WAV file in an encoding that cannot be read (format " + juce::String (layout.format) + ", " +
                juce::String (layout.bits) + " bits; PCM of 8 to 32 bits and float of 32 or 64 bits can)";
        return nullptr;
    case Verdict::truncated:
        error = "is truncated or damaged: it holds less audio than its header announces";
        return nullptr;
    case Verdict::readable: break;
    }
    // The base class of the reader takes over the released stream and deletes it.
    return std::make_unique<WavReader> (stream.release(), layout);
}
} // namespace zarva::host
