/*
 * Encodes blocks of float samples as WAV for two kinds of stream. Both writers pass a block
 * through BlockEncoder, which interleaves it and has SampleEncoder turn each sample into
 * little-endian bytes, and both share the code for the fmt and fact chunks. The file writer starts
 * with zero sizes, counts bytes and frames as blocks arrive, and seeks back in finish() to fill
 * them in, so the file is complete only after that call. The streamed writer keeps no counts, and
 * its finish() only flushes.
 */
#include "host/WavWriter.h"

#include "host/Quantiser.h"

#include <cstring>
#include <vector>

namespace zarva::host
{
namespace
{
constexpr std::uint32_t openSize = 0xffffffffu; // a size the writer of a stream cannot fill in
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr std::uint32_t ds64ChunkSize = 28; // RIFF size, data size, frame count (64 bits each), no table

// Float samples take the 18-byte fmt chunk (an extension of size 0) and a fact
// chunk with the frame count: other forms make sox warn of a missing extension.
bool isFloat (SampleFormat format)
{
    return format == SampleFormat::float32;
}

std::uint32_t formatChunkSize (SampleFormat format)
{
    return isFloat (format) ? 18 : 16;
}

// The file writer's header: RIFF, the room for ds64, fmt, fact for floats, then the data chunk's header.
struct FileHeader
{
    // The offsets follow the order of the chunks: 12 bytes of RIFF header, 36 of JUNK, then 8 plus
    // the fmt size. For PCM, formatEnd is 72, dataSizeField 76 and bytes 80; for float they are
    // 74, 90 and 94, as the fact chunk adds 12. Members are initialised in the order they are
    // declared, so each must stay below those it is built from.
    explicit FileHeader (SampleFormat format)
        : hasFact (isFloat (format)),
          formatEnd (12 + 8 + ds64ChunkSize + 8 + formatChunkSize (format)),
          dataSizeField (formatEnd + (hasFact ? 12 : 0) + 4),
          bytes (dataSizeField + 4)
    {
    }

    const bool hasFact;
    const juce::int64 formatEnd;
    // Skips the fact chunk's ID and size: 74 + 8 = 82.
    const juce::int64 factCountField = formatEnd + 8; // floats only
    const juce::int64 dataSizeField;
    const juce::int64 bytes;
};

// Float samples to the file's little-endian encoding: integers through our
// quantiser (dithered at 16 bits), float as it is.
class SampleEncoder
{
public:
    explicit SampleEncoder (SampleFormat formatIn)
        : format (formatIn),
          quantiser (bitsOf (formatIn))
    {
    }

    // Returns the position after the bytes written, so that calls chain; the caller provides the
    // room.
    unsigned char* encode (float sample, unsigned char* out)
    {
        if (format != SampleFormat::float32)
            return writeInteger (quantiser.next (sample), bitsOf (format) / 8, out);
        std::uint32_t bits;
        std::memcpy (&bits, &sample, sizeof bits);
        return writeInteger (static_cast<std::int32_t> (bits), 4, out);
    }

private:
    // Lowest byte first, whatever the host's own order. The cast to unsigned gives two's
    // complement, and bytes above the sample's width are dropped: -2 in 3 bytes becomes FE FF FF.
    static unsigned char* writeInteger (std::int32_t value, int bytes, unsigned char* out)
    {
        for (int i = 0; i < bytes; ++i)
            *out++ = static_cast<unsigned char> ((static_cast<std::uint32_t> (value) >> (8 * i)) & 0xff);
        return out;
    }

    SampleFormat format;
    Quantiser quantiser;
};

// A block interleaved into the file's bytes.
class BlockEncoder
{
public:
    BlockEncoder (int channelsIn, SampleFormat format)
        : channels (channelsIn),
          frameBytes (channelsIn * bitsOf (format) / 8),
          encoder (format)
    {
    }

    // The result refers to the encoder's own buffer and holds until the next call. The block needs
    // at least `channels` channels and `count` frames.
    const std::vector<unsigned char>& encode (const juce::AudioBuffer<float>& block, int count)
    {
        // Sized exactly, since the loop writes through a bare pointer: 512 frames of stereo int24
        // take 512 * 6 = 3072 bytes.
        bytes.resize (static_cast<size_t> (count * frameBytes));
        auto* out = bytes.data();
        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < channels; ++channel)
                out = encoder.encode (block.getSample (channel, i), out);
        return bytes;
    }

    const int channels;
    const int frameBytes;

private:
    SampleEncoder encoder;
    std::vector<unsigned char> bytes;
};

// fmt, then for floats the fact chunk with `frames` (open for a stream).
void writeFormatChunks (juce::OutputStream& out, double sampleRate, int channels, SampleFormat format,
                        std::uint32_t frames)
{
    const int frameBytes = channels * bitsOf (format) / 8;
    out.write ("fmt ", 4);
    out.writeInt (static_cast<int> (formatChunkSize (format)));
    out.writeShort (static_cast<short> (isFloat (format) ? formatFloat : formatPcm));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (juce::roundToInt (sampleRate));
    // Bytes per second: 48000 Hz in stereo int24 gives 48000 * 6 = 288000.
    out.writeInt (juce::roundToInt (sampleRate) * frameBytes);
    out.writeShort (static_cast<short> (frameBytes));
    out.writeShort (static_cast<short> (bitsOf (format)));
    if (! isFloat (format))
        return;
    out.writeShort (0); // no extension
    out.write ("fact", 4);
    out.writeInt (4);
    out.writeInt (static_cast<int> (frames));
}

bool streamIsHealthy (juce::OutputStream& stream)
{
    // A file stream buffers its writes, so a full disk may show only when they are flushed; the
    // status is read after that. Other kinds of stream have no status to ask and pass.
    stream.flush();
    const auto* file = dynamic_cast<juce::FileOutputStream*> (&stream);
    return file == nullptr || file->getStatus().wasOk();
}

//==============================================================================
class WavFileWriter final : public AudioFileWriter
{
public:
    WavFileWriter (std::unique_ptr<juce::OutputStream> streamIn, double sampleRate, int channels, SampleFormat format,
                   std::uint64_t riffLimitIn)
        : stream (std::move (streamIn)),
          encoder (channels, format),
          header (format),
          riffLimit (riffLimitIn)
    {
        stream->write ("RIFF", 4);
        stream->writeInt (0);
        stream->write ("WAVE", 4);
        stream->write ("JUNK", 4); // becomes ds64 if the file turns into RF64
        stream->writeInt (static_cast<int> (ds64ChunkSize));
        stream->writeRepeatedByte (0, ds64ChunkSize);
        writeFormatChunks (*stream, sampleRate, channels, format, 0);
        stream->write ("data", 4);
        stream->writeInt (0);
        // Checks the header as written against the offsets finish() will seek to. The stream must
        // therefore start at position 0; a mismatch makes each later write() return false.
        healthy = stream->getPosition() == header.bytes;
    }

    bool write (const juce::AudioBuffer<float>& block, int count) override
    {
        const auto& bytes = encoder.encode (block, count);
        // A failure sticks: no later block is written, and finish() reports it too.
        healthy = healthy && stream->write (bytes.data(), bytes.size());
        dataBytes += bytes.size();
        frames += static_cast<std::uint64_t> (count);
        return healthy;
    }

    bool finish() override
    {
        // RIFF chunks are padded to an even length; the pad byte counts in the RIFF size but not
        // in the data size. One mono int24 frame gives dataBytes 3, a pad, and riffBytes 80 - 8 +
        // 3 + 1 = 76.
        const bool pad = (dataBytes & 1) != 0;
        if (pad)
            healthy = healthy && stream->writeByte (0);
        const std::uint64_t riffBytes = static_cast<std::uint64_t> (header.bytes) - 8 + dataBytes + (pad ? 1 : 0);

        healthy = healthy && stream->setPosition (0);
        if (riffBytes > riffLimit)
        {
            // These 48 bytes replace the RIFF header and the JUNK chunk exactly, so fmt stays in
            // place. The 32-bit sizes become 0xFFFFFFFF, which sends a reader to ds64.
            stream->write ("RF64", 4);
            stream->writeInt (static_cast<int> (openSize));
            stream->write ("WAVEds64", 8);
            stream->writeInt (static_cast<int> (ds64ChunkSize));
            stream->writeInt64 (static_cast<juce::int64> (riffBytes));
            stream->writeInt64 (static_cast<juce::int64> (dataBytes));
            stream->writeInt64 (static_cast<juce::int64> (frames));
            stream->writeInt (0);
        }
        else
        {
            stream->write ("RIFF", 4);
            stream->writeInt (static_cast<int> (riffBytes));
        }
        if (header.hasFact)
        {
            healthy = healthy && stream->setPosition (header.factCountField);
            // The field has 32 bits: a larger count is held at 0xFFFFFFFF instead of wrapping
            // round.
            stream->writeInt (static_cast<int> (frames > openSize ? openSize : static_cast<std::uint32_t> (frames)));
        }
        healthy = healthy && stream->setPosition (header.dataSizeField);
        stream->writeInt (static_cast<int> (riffBytes > riffLimit ? openSize : static_cast<std::uint32_t> (dataBytes)));
        return healthy && streamIsHealthy (*stream);
    }

private:
    std::unique_ptr<juce::OutputStream> stream;
    BlockEncoder encoder;
    const FileHeader header;
    const std::uint64_t riffLimit;
    std::uint64_t dataBytes = 0;
    std::uint64_t frames = 0;
    bool healthy = true;
};

class StreamedWavWriter final : public AudioFileWriter
{
public:
    StreamedWavWriter (std::unique_ptr<juce::OutputStream> streamIn, double sampleRate, int channels,
                       SampleFormat format)
        : stream (std::move (streamIn)),
          encoder (channels, format)
    {
        stream->write ("RIFF", 4);
        stream->writeInt (static_cast<int> (openSize));
        stream->write ("WAVE", 4);
        // The frame count is left open too, as it is unknown when the header goes out.
        writeFormatChunks (*stream, sampleRate, channels, format, openSize);
        stream->write ("data", 4);
        stream->writeInt (static_cast<int> (openSize));
    }

    bool write (const juce::AudioBuffer<float>& block, int count) override
    {
        const auto& bytes = encoder.encode (block, count);
        return stream->write (bytes.data(), bytes.size());
    }

    bool finish() override { return streamIsHealthy (*stream); }

private:
    std::unique_ptr<juce::OutputStream> stream;
    BlockEncoder encoder;
};
} // namespace

int bitsOf (SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::int16: return 16;
    case SampleFormat::int24: return 24;
    case SampleFormat::float32: return 32;
    }
    // Reached only by a value outside the enumeration.
    return 24;
}

std::unique_ptr<AudioFileWriter> createWavFileWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int channels, SampleFormat format, std::uint64_t riffLimit)
{
    return std::make_unique<WavFileWriter> (std::move (stream), sampleRate, channels, format, riffLimit);
}

std::unique_ptr<AudioFileWriter> createStreamedWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                          int channels, SampleFormat format)
{
    return std::make_unique<StreamedWavWriter> (std::move (stream), sampleRate, channels, format);
}
} // namespace zarva::host
