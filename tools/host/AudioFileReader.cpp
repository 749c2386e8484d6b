#include "host/AudioFileReader.h"

#include "host/AudioFiles.h"

#include <sndfile.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace zarva::host
{
namespace
{
const juce::String truncated = "is truncated or damaged: it holds less audio than its header announces";

// libmpg123, which libsndfile tries on a file it does not otherwise recognise,
// prints its complaints on standard error; the tool says what went wrong in one
// line of its own, so they are sent nowhere while libsndfile works.
class QuietStandardError final
{
public:
    QuietStandardError()
        : saved (::dup (STDERR_FILENO))
    {
        const int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0)
            ::dup2 (nowhere, STDERR_FILENO);
        if (nowhere >= 0)
            ::close (nowhere);
    }

    ~QuietStandardError()
    {
        if (saved < 0)
            return;
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }

private:
    const int saved;

    JUCE_DECLARE_NON_COPYABLE (QuietStandardError)
};

// Ours, not libsndfile's: it reads a WAV, RF64 or AIFF file whose header
// announces more audio than the file holds up to the file's end, where a file cut
// short in copying must be refused. The open sizes of a WAV streamed into a pipe
// (0xFFFFFFFF, or 0 in a RIFF chunk of open or no size) mean "to the end".
bool holdsTheAudioItsHeaderAnnounces (juce::InputStream& in)
{
    constexpr std::uint32_t openSize = 0xffffffffu;
    const auto total = in.getTotalLength();
    char form[4] {}, kind[4] {};
    if (in.read (form, 4) != 4)
        return true;
    const bool rf64 = std::memcmp (form, "RF64", 4) == 0;
    const bool riff = rf64 || std::memcmp (form, "RIFF", 4) == 0;
    const bool aiff = std::memcmp (form, "FORM", 4) == 0;
    if (! riff && ! aiff)
        return true;
    const auto readSize = [&] { return static_cast<std::uint32_t> (aiff ? in.readIntBigEndian() : in.readInt()); };
    const auto formSize = readSize();
    in.read (kind, 4);

    std::optional<juce::int64> ds64DataSize;
    char id[4] {};
    while (in.getPosition() + 8 <= total && in.read (id, 4) == 4)
    {
        const auto size = readSize();
        const auto start = in.getPosition();
        if (rf64 && std::memcmp (id, "ds64", 4) == 0)
        {
            in.readInt64(); // RIFF size
            ds64DataSize = in.readInt64();
        }
        else if (std::memcmp (id, aiff ? "SSND" : "data", 4) == 0)
        {
            const bool streamed =
                ! rf64 && riff && (size == openSize || (size == 0 && (formSize == 0 || formSize == openSize)));
            if (streamed)
                return true;
            const auto bytes =
                rf64 && size == openSize && ds64DataSize ? *ds64DataSize : static_cast<juce::int64> (size);
            return start + bytes <= total;
        }
        if (! in.setPosition (start + size + (size & 1)))
            return true;
    }
    return true;
}

juce::String whyNotOpened (const juce::String& name)
{
    if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
        return name + ": not an audio file in a format that can be read (such as WAV, AIFF, FLAC, Ogg, Opus or MP3)";
    return name + ": is damaged or in an encoding that cannot be read (" +
           juce::String (sf_strerror (nullptr)).trimEnd() + ")";
}
} // namespace

AudioFileReader::AudioFileReader (void* fileIn, const juce::String& nameIn, double sampleRateIn, juce::int64 lengthIn,
                                  int channelsIn)
    : file (fileIn),
      name (nameIn),
      sampleRate (sampleRateIn),
      length (lengthIn),
      channels (channelsIn)
{
}

AudioFileReader::~AudioFileReader()
{
    sf_close (static_cast<SNDFILE*> (file));
}

std::unique_ptr<AudioFileReader> AudioFileReader::open (const juce::File& path, const juce::String& name,
                                                        juce::String& error)
{
    const auto fail = [&] (const juce::String& why)
    {
        error = name + ": " + why;
        return nullptr;
    };

    auto stream = openForReading (path, name, "an audio file", error);
    if (stream == nullptr)
        return nullptr;
    if (stream->getTotalLength() == 0)
        return fail ("is empty");
    if (! holdsTheAudioItsHeaderAnnounces (*stream))
        return fail (truncated);
    stream.reset();

    SF_INFO info {};
    SNDFILE* file = nullptr;
    {
        const QuietStandardError quiet;
        file = sf_open (path.getFullPathName().toRawUTF8(), SFM_READ, &info);
    }
    if (file == nullptr)
    {
        error = whyNotOpened (name);
        return nullptr;
    }
    std::unique_ptr<AudioFileReader> reader (
        new AudioFileReader (file, name, static_cast<double> (info.samplerate), info.frames, info.channels));
    reader->mpeg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;

    if (info.channels < 1 || info.channels > 2)
        return fail ("has " + juce::String (info.channels) + " channels; only mono and stereo files can be rendered");
    if (info.frames <= 0)
        return fail ("holds no audio");
    if (info.samplerate <= 0)
        return fail ("states no sample rate");
    return reader;
}

bool AudioFileReader::readNext (juce::AudioBuffer<float>& block, int count, juce::String& error)
{
    interleaved.resize (static_cast<size_t> (count * channels));
    sf_count_t got = 0;
    {
        std::optional<QuietStandardError> quiet;
        if (mpeg)
            quiet.emplace();
        got = sf_readf_float (static_cast<SNDFILE*> (file), interleaved.data(), count);
    }
    for (int c = 0; c < 2; ++c)
    {
        auto* out = block.getWritePointer (c);
        const int from = juce::jmin (c, channels - 1);
        for (int i = 0; i < static_cast<int> (got); ++i)
            out[i] = interleaved[static_cast<size_t> (i * channels + from)];
        std::fill (out + got, out + count, 0.0f);
    }

    // A FLAC stream cut short (or damaged) decodes fewer frames than its header announces.
    if (got < count)
    {
        error = name + ": " + truncated;
        return false;
    }
    return true;
}
} // namespace zarva::host
