/*
 * Opens an output file through libsndfile and feeds it interleaved frames built from JUCE's
 * separate channels. One table of types drives the lookups by extension, name, format code and
 * sample rate, and the factory combines its entry with the sample format. The writer then takes
 * one of two paths: PCM goes through the quantiser as integers, while float files and lossy types
 * are passed on as floats. Write errors are confirmed in finish(), which also closes the file.
 */
#include "host/SoundFileWriter.h"

#include "host/Quantiser.h"

#include <sndfile.h>

#include <cmath>

namespace zarva::host
{
namespace
{
struct TypeInfo
{
    FileType type;
    const char* extension;
    const char* name;
    int majorFormat;
    std::vector<int> rates; // empty: any
};

const std::vector<TypeInfo>& types()
{
    // Two rules hold here: infoOf falls back to the first entry, and each list of rates is in
    // ascending order, which nearestRateTakenBy needs to settle ties upwards.
    static const std::vector<TypeInfo> table {
        { FileType::wav, ".wav", "WAV", SF_FORMAT_WAV, {} },
        { FileType::aiff, ".aiff", "AIFF", SF_FORMAT_AIFF, {} },
        { FileType::flac, ".flac", "FLAC", SF_FORMAT_FLAC, {} },
        { FileType::ogg, ".ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {} },
        { FileType::opus, ".opus", "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, { 8000, 12000, 16000, 24000, 48000 } },
        { FileType::mp3,
          ".mp3",
          "MP3",
          SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
          { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 } },
    };
    return table;
}

const TypeInfo& infoOf (FileType type)
{
    for (const auto& info : types())
        if (info.type == type)
            return info;
    return types().front();
}

int subtypeOf (SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::int16: return SF_FORMAT_PCM_16;
    case SampleFormat::int24: return SF_FORMAT_PCM_24;
    case SampleFormat::float32: return SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_PCM_24;
}

// Blocks interleaved into the file: integers quantised by us, or floats as they are.
class SoundFileWriter final : public AudioFileWriter
{
public:
    // Takes over the open handle, which the destructor closes unless finish() has done so. With
    // float32, bits is 0, which selects the float path in write(), and the quantiser is never
    // called.
    SoundFileWriter (SNDFILE* fileIn, int channelsIn, SampleFormat format)
        : file (fileIn),
          channels (channelsIn),
          bits (format == SampleFormat::float32 ? 0 : bitsOf (format)),
          quantiser (bits)
    {
    }

    ~SoundFileWriter() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    bool write (const juce::AudioBuffer<float>& block, int count) override
    {
        const auto samples = static_cast<size_t> (count * channels);
        sf_count_t written = 0;
        if (bits == 0)
        {
            floats.resize (samples);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                    floats[static_cast<size_t> (i * channels + c)] = block.getSample (c, i);
            written = sf_writef_float (file, floats.data(), count);
        }
        else
        {
            // libsndfile takes integers left-aligned in 32 bits and keeps their top bits.
            integers.resize (samples);
            // For 16 bits the shift is 16, so a quantised -1 becomes 0xffff0000. The cast to
            // unsigned makes the shift work on the bit pattern of a negative sample.
            const auto shift = static_cast<unsigned> (32 - bits);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                    integers[static_cast<size_t> (i * channels + c)] = static_cast<int> (
                        static_cast<std::uint32_t> (quantiser.next (block.getSample (c, i))) << shift);
            written = sf_writef_int (file, integers.data(), count);
        }
        // A short write, such as on a full disk, counts as failure even though some frames went
        // in.
        return written == count;
    }

    bool finish() override
    {
        // The error state belongs to the handle, so it has to be read before sf_close frees it.
        const bool healthy = sf_error (file) == SF_ERR_NO_ERROR;
        const bool closed = sf_close (file) == 0;
        // Cleared so that the destructor does not close the handle a second time.
        file = nullptr;
        return healthy && closed;
    }

private:
    SNDFILE* file;
    const int channels;
    const int bits; // 0 for float
    // Built from bits, so it must stay declared after it: members are initialised in order of
    // declaration.
    Quantiser quantiser;
    std::vector<float> floats;
    std::vector<int> integers;
};
} // namespace

std::optional<FileType> fileTypeOf (const juce::File& file)
{
    for (const auto& info : types())
        if (file.hasFileExtension (info.extension))
            return info.type;
    // The short spelling is accepted on input only; extensionOf gives ".aiff".
    if (file.hasFileExtension (".aif"))
        return FileType::aiff;
    return std::nullopt;
}

juce::String extensionOf (FileType type)
{
    return infoOf (type).extension;
}

juce::String nameOf (FileType type)
{
    return infoOf (type).name;
}

bool isLossy (FileType type)
{
    return type == FileType::ogg || type == FileType::opus || type == FileType::mp3;
}

std::vector<int> ratesTakenBy (FileType type)
{
    return infoOf (type).rates;
}

int nearestRateTakenBy (FileType type, double rate)
{
    const auto rates = ratesTakenBy (type);
    if (rates.empty())
        return static_cast<int> (std::lround (rate));
    int nearest = rates.front();
    // The <= lets a later, higher rate win a tie: for Opus, 10000 is 2000 away from both 8000 and
    // 12000 and gives 12000, while 44100 gives 48000.
    for (const int r : rates)
        if (std::abs (r - rate) <= std::abs (nearest - rate))
            nearest = r;
    return nearest;
}

std::unique_ptr<AudioFileWriter> createSoundFileWriter (const juce::File& path, FileType type, double sampleRate,
                                                        int channels, SampleFormat format, double quality,
                                                        juce::String& error)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (std::lround (sampleRate));
    info.channels = channels;
    // The lossy entries already carry their codec as the subtype, so a PCM or float subtype must
    // not be mixed in.
    info.format = infoOf (type).majorFormat | (isLossy (type) ? 0 : subtypeOf (format));
    if (isLossy (type))
        format = SampleFormat::float32; // the encoder takes floats

    auto* file = sf_open (path.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (file == nullptr)
    {
        // No handle exists after a failed open, so the reason is asked for with a null one.
        error = sf_strerror (nullptr);
        return nullptr;
    }
    // Encoder settings have to be made before the first frames are written.
    if (isLossy (type))
    {
        if (type == FileType::mp3)
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    return std::make_unique<SoundFileWriter> (file, channels, format);
}
} // namespace zarva::host
