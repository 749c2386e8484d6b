#include "host/AudioFiles.h"

#include "host/TemporaryFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarva::host
{
namespace
{
// Passes reads through and notes when one comes back short while the audio is
// being read: the WAV and AIFF readers fill a short read with silence, so this
// is how a file that ends before its header says it should is caught.
class ShortReadWatcher final : public juce::InputStream
{
public:
    explicit ShortReadWatcher (std::unique_ptr<juce::InputStream> sourceIn)
        : source (std::move (sourceIn))
    {
    }

    void startWatching() noexcept { watching = true; }
    bool sawShortRead() const noexcept { return shortRead; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const int got = source->read (destination, maxBytes);
        if (watching && got < maxBytes)
            shortRead = true;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool watching = false;
    bool shortRead = false;
};

// Decodes a whole FLAC stream with libFLAC: complete when every frame decodes, the
// frames add up to the length in the stream header, and the checksum (if the
// encoder stored one) matches. The framework's reader pads a cut stream with
// silence, so it cannot tell.
struct FlacTally
{
    FLAC__uint64 declared = 0;
    FLAC__uint64 decoded = 0;
    bool damaged = false;
};

FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const[], void* tally)
{
    static_cast<FlacTally*> (tally)->decoded += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void readStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* tally)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacTally*> (tally)->declared = metadata->data.stream_info.total_samples;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* tally)
{
    static_cast<FlacTally*> (tally)->damaged = true;
}

bool flacDecodesInFull (const juce::File& file)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;

    FlacTally tally;
    FLAC__stream_decoder_set_md5_checking (decoder, true);
    const bool decoded =
        FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFrame, readStreamInfo,
                                        noteError, &tally) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
    const bool checksumMatches = FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);

    return decoded && checksumMatches && ! tally.damaged && tally.decoded == tally.declared;
}

} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    const fs::path pathA (a.getFullPathName().toStdString());
    const fs::path pathB (b.getFullPathName().toStdString());

    std::error_code ignored;
    const auto canonicalA = fs::weakly_canonical (pathA, ignored);
    const auto canonicalB = fs::weakly_canonical (pathB, ignored);
    if (canonicalA == canonicalB)
        return true;

    std::error_code missing;
    return fs::equivalent (pathA, pathB, missing) && ! missing;
}

juce::String displayPath (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}

namespace
{
// The file opened for reading, or nothing with the reason why in `error`.
std::unique_ptr<juce::FileInputStream> openForReading (const juce::File& file, const juce::String& name,
                                                       const char* whatItShouldBe, juce::String& error)
{
    const auto why = [&]() -> juce::String
    {
        if (! file.exists())
            return "no such file";
        if (file.isDirectory())
            return juce::String ("is a folder, not ") + whatItShouldBe;
        return {};
    }();
    if (why.isNotEmpty())
    {
        error = name + ": " + why;
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = name + ": cannot be read (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    return stream;
}
} // namespace

//==============================================================================
struct AudioFileReader::State
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadWatcher* watcher = nullptr; // owned by the reader; null for a reader that checks the size itself
    juce::String name;
    juce::int64 position = 0;
};

namespace
{
// The framework's reader for an AIFF or FLAC stream, with reads watched for a short one.
std::unique_ptr<juce::AudioFormatReader> createFrameworkReader (const juce::File& file, ShortReadWatcher*& watcher)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    auto watched = std::make_unique<ShortReadWatcher> (std::make_unique<juce::FileInputStream> (file));
    watcher = watched.get();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (watched)));
}
} // namespace

AudioFileReader::AudioFileReader (std::unique_ptr<State> stateIn)
    : state (std::move (stateIn))
{
}

AudioFileReader::~AudioFileReader() = default;

std::unique_ptr<AudioFileReader> AudioFileReader::open (const juce::File& file, const juce::String& name,
                                                        juce::String& error)
{
    const auto fail = [&] (const juce::String& why)
    {
        error = name + ": " + why;
        return nullptr;
    };

    auto fileStream = openForReading (file, name, "an audio file", error);
    if (fileStream == nullptr)
        return nullptr;
    if (fileStream->getTotalLength() == 0)
        return fail ("is empty");

    auto state = std::make_unique<State>();
    state->name = name;
    juce::String why;
    state->reader = createWavReader (std::move (fileStream), why);
    if (why.isNotEmpty())
        return fail (why);
    if (state->reader == nullptr)
        state->reader = createFrameworkReader (file, state->watcher);
    if (state->reader == nullptr)
        return fail ("not a WAV, AIFF or FLAC audio file");

    const auto& reader = *state->reader;
    const auto channels = static_cast<int> (reader.numChannels);
    if (channels < 1 || channels > 2)
        return fail ("has " + juce::String (channels) + " channels; only mono and stereo files can be rendered");
    if (reader.lengthInSamples <= 0)
        return fail ("holds no audio");
    if (! (reader.sampleRate > 0.0))
        return fail ("states no sample rate");

    // The FLAC reader reads ahead to the end of the stream, so a short read says nothing there;
    // a full decode with the checksum does.
    const bool isFlac = reader.getFormatName() == juce::FlacAudioFormat().getFormatName();
    if (isFlac && ! flacDecodesInFull (file))
        return fail ("is truncated or damaged: it holds less audio than its header announces");
    if (isFlac)
        state->watcher = nullptr;

    if (state->watcher != nullptr)
        state->watcher->startWatching();
    return std::unique_ptr<AudioFileReader> (new AudioFileReader (std::move (state)));
}

double AudioFileReader::getSampleRate() const noexcept
{
    return state->reader->sampleRate;
}

juce::int64 AudioFileReader::getLength() const noexcept
{
    return state->reader->lengthInSamples;
}

int AudioFileReader::getChannelsInFile() const noexcept
{
    return static_cast<int> (state->reader->numChannels);
}

bool AudioFileReader::readNext (juce::AudioBuffer<float>& block, int count, juce::String& error)
{
    const bool stereo = getChannelsInFile() == 2;
    const bool read = state->reader->read (&block, 0, count, state->position, true, stereo);
    if (! stereo)
        block.copyFrom (1, 0, block, 0, 0, count);
    state->position += count;

    if (! read || (state->watcher != nullptr && state->watcher->sawShortRead()))
    {
        error = state->name + ": is truncated or damaged: it holds less audio than its header announces";
        return false;
    }
    return true;
}

bool copyStandardInput (const juce::File& file, juce::String& error, const std::function<void (juce::int64)>& progress)
{
    juce::FileOutputStream out (file);
    if (! out.openedOk())
    {
        error =
            "cannot copy standard input to " + file.getFullPathName() + " (" + out.getStatus().getErrorMessage() + ")";
        return false;
    }

    std::vector<char> chunk (1 << 16);
    juce::int64 copied = 0;
    for (;;)
    {
        const auto got = ::read (STDIN_FILENO, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            error = "standard input: cannot be read";
            return false;
        }
        if (! out.write (chunk.data(), static_cast<size_t> (got)))
        {
            error = "cannot copy standard input to " + file.getFullPathName() + " (is the disk full?)";
            return false;
        }
        copied += got;
        if (progress)
            progress (copied);
    }
    out.flush();
    if (out.getStatus().failed())
    {
        error = "cannot copy standard input to " + file.getFullPathName() + " (is the disk full?)";
        return false;
    }
    return true;
}

std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, juce::String& error)
{
    const auto stream = openForReading (file, displayPath (file), "a file", error);
    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryBlock content;
    const auto size = stream->getTotalLength();
    if (stream->readIntoMemoryBlock (content) != static_cast<size_t> (size))
    {
        error = displayPath (file) + ": cannot be read in full";
        return std::nullopt;
    }
    return content;
}

//==============================================================================
PendingFile::PendingFile (const juce::File& targetIn, Existing existingIn)
    : target (targetIn),
      existing (existingIn)
{
}

PendingFile::~PendingFile()
{
    if (temporary != juce::File())
    {
        temporary.deleteFile();
        unregisterTemporary (temporary);
    }
}

bool PendingFile::reserve (juce::String& error)
{
    const auto folder = target.getParentDirectory();
    const auto fail = [&] (const juce::String& why)
    {
        error = displayPath (target) + ": " + why;
        return false;
    };

    if (target.isDirectory())
        return fail ("is a folder");
    if (existing == Existing::keep && (target.exists() || target.isSymbolicLink()))
        return fail ("already exists, and --no-clobber keeps it");
    if (! folder.isDirectory())
        return fail ("the folder " + displayPath (folder) + " does not exist");

    const auto name = juce::TemporaryFile (target, juce::TemporaryFile::useHiddenFile).getFile();
    registerTemporary (name);
    const auto created = name.create();
    if (created.failed())
    {
        unregisterTemporary (name);
        return fail ("cannot write in " + displayPath (folder) + " (" + created.getErrorMessage() + ")");
    }
    temporary = name;
    return true;
}

std::unique_ptr<juce::FileOutputStream> PendingFile::openStream (juce::String& error)
{
    jassert (temporary != juce::File());
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (! stream->openedOk() || ! stream->setPosition (0) || stream->truncate().failed())
    {
        error = displayPath (target) + ": cannot write the file";
        return nullptr;
    }
    return stream;
}

bool PendingFile::write (const juce::MemoryBlock& content, juce::String& error)
{
    auto stream = openStream (error);
    if (stream == nullptr)
        return false;
    stream->write (content.getData(), content.getSize());
    stream->flush();
    written = stream->getStatus().wasOk();
    if (! written)
        error = displayPath (target) + ": cannot write the file (is the disk full?)";
    return written;
}

namespace
{
// Renames `from` to `to` in one step unless `to` exists (errno EEXIST then). A
// file system without the no-replace rename gets a hard link and an unlink,
// which cannot replace either.
bool renameUnlessTaken (const std::string& from, const std::string& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link (from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink (from.c_str());
    return true;
}
} // namespace

bool PendingFile::publish (juce::String& error)
{
    jassert (temporary != juce::File() && written);
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();

    if (existing == Existing::keep)
    {
        if (! renameUnlessTaken (from, to))
        {
            error = displayPath (target) +
                    (errno == EEXIST ? ": already exists, and --no-clobber keeps it"
                                     : ": cannot create the file (" + juce::String (std::strerror (errno)) + ")");
            return false;
        }
    }
    else
    {
        struct stat old
        {
        };
        if (::stat (to.c_str(), &old) == 0)
            ::chmod (from.c_str(), old.st_mode & 07777);

        std::error_code failed;
        std::filesystem::rename (from, to, failed);
        if (failed)
        {
            error = displayPath (target) + ": cannot replace the file (" + juce::String (failed.message()) + ")";
            return false;
        }
    }
    unregisterTemporary (temporary);
    temporary = juce::File();
    return true;
}
} // namespace zarva::host
