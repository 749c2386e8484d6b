#include "host/WavWriter.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace zarva::host
{
namespace
{
constexpr std::uint32_t openSize = 0xffffffffu; // a size the writer of a stream cannot fill in
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr std::uint32_t formatChunkSize = 16;
constexpr std::uint32_t ds64ChunkSize = 28; // RIFF size, data size, frame count (64 bits each), no table

// The file writer's header: RIFF, the room for ds64, fmt, then the data chunk's header.
constexpr juce::int64 ds64Start = 12;
constexpr juce::int64 dataSizeField = ds64Start + 8 + ds64ChunkSize + 8 + formatChunkSize + 4;
constexpr juce::int64 fileHeaderBytes = dataSizeField + 4;
static_assert (fileHeaderBytes == 80, "RIFF 12, JUNK/ds64 36, fmt 24, data header 8");

// Float samples to the file's little-endian encoding: 16-bit with triangular
// (TPDF) dither of one LSB either side, 24-bit rounded, float as it is.
class SampleEncoder
{
public:
    explicit SampleEncoder (SampleFormat formatIn)
        : format (formatIn)
    {
    }

    unsigned char* encode (float sample, unsigned char* out)
    {
        switch (format)
        {
        case SampleFormat::int16: return writeInteger (quantise (sample, 32768.0, triangularDither()), 2, out);
        case SampleFormat::int24: return writeInteger (quantise (sample, 8388608.0, 0.0), 3, out);
        case SampleFormat::float32:
        {
            std::uint32_t bits;
            std::memcpy (&bits, &sample, sizeof bits);
            return writeInteger (static_cast<std::int32_t> (bits), 4, out);
        }
        }
        return out;
    }

private:
    static std::int32_t quantise (float sample, double fullScale, double ditherLsb)
    {
        const double scaled = std::floor (static_cast<double> (sample) * fullScale + ditherLsb + 0.5);
        return static_cast<std::int32_t> (juce::jlimit (-fullScale, fullScale - 1.0, scaled));
    }

    static unsigned char* writeInteger (std::int32_t value, int bytes, unsigned char* out)
    {
        for (int i = 0; i < bytes; ++i)
            *out++ = static_cast<unsigned char> ((static_cast<std::uint32_t> (value) >> (8 * i)) & 0xff);
        return out;
    }

    // The sum of two independent uniform values in [-0.5, 0.5): triangular over (-1, 1) LSB.
    double triangularDither() { return uniform() + uniform() - 1.0; }

    // xorshift32 from a fixed seed, so a render is repeatable byte for byte.
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state >> 8) / 16777216.0;
    }

    SampleFormat format;
    std::uint32_t state = 0x2545f491u;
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

    const std::vector<unsigned char>& encode (const juce::AudioBuffer<float>& block, int count)
    {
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

void writeFormatChunk (juce::OutputStream& out, double sampleRate, int channels, SampleFormat format)
{
    const int frameBytes = channels * bitsOf (format) / 8;
    out.write ("fmt ", 4);
    out.writeInt (static_cast<int> (formatChunkSize));
    out.writeShort (static_cast<short> (format == SampleFormat::float32 ? formatFloat : formatPcm));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (juce::roundToInt (sampleRate));
    out.writeInt (juce::roundToInt (sampleRate) * frameBytes);
    out.writeShort (static_cast<short> (frameBytes));
    out.writeShort (static_cast<short> (bitsOf (format)));
}

bool streamIsHealthy (juce::OutputStream& stream)
{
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
          riffLimit (riffLimitIn)
    {
        stream->write ("RIFF", 4);
        stream->writeInt (0);
        stream->write ("WAVE", 4);
        stream->write ("JUNK", 4); // becomes ds64 if the file turns into RF64
        stream->writeInt (static_cast<int> (ds64ChunkSize));
        stream->writeRepeatedByte (0, ds64ChunkSize);
        writeFormatChunk (*stream, sampleRate, channels, format);
        stream->write ("data", 4);
        stream->writeInt (0);
        healthy = stream->getPosition() == fileHeaderBytes;
    }

    bool write (const juce::AudioBuffer<float>& block, int count) override
    {
        const auto& bytes = encoder.encode (block, count);
        healthy = healthy && stream->write (bytes.data(), bytes.size());
        dataBytes += bytes.size();
        frames += static_cast<std::uint64_t> (count);
        return healthy;
    }

    bool finish() override
    {
        const bool pad = (dataBytes & 1) != 0;
        if (pad)
            healthy = healthy && stream->writeByte (0);
        const std::uint64_t riffBytes = static_cast<std::uint64_t> (fileHeaderBytes) - 8 + dataBytes + (pad ? 1 : 0);

        healthy = healthy && stream->setPosition (0);
        if (riffBytes > riffLimit)
        {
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
        healthy = healthy && stream->setPosition (dataSizeField);
        stream->writeInt (static_cast<int> (riffBytes > riffLimit ? openSize : static_cast<std::uint32_t> (dataBytes)));
        return healthy && streamIsHealthy (*stream);
    }

private:
    std::unique_ptr<juce::OutputStream> stream;
    BlockEncoder encoder;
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
        writeFormatChunk (*stream, sampleRate, channels, format);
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
