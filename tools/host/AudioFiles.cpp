#include "host/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <limits>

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

std::unique_ptr<juce::AudioFormatReader> createReader (std::unique_ptr<juce::InputStream> stream)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)));
}
} // namespace

juce::String displayPath (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}

namespace
{
// The file opened for reading, or nothing with the reason why in `error`.
std::unique_ptr<juce::FileInputStream> openForReading (const juce::File& file, const char* whatItShouldBe,
                                                       juce::String& error)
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
        error = displayPath (file) + ": " + why;
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = displayPath (file) + ": cannot be read (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    return stream;
}
} // namespace

std::optional<StereoAudio> readStereoAudio (const juce::File& file, juce::String& error)
{
    const auto name = displayPath (file);
    const auto fail = [&] (const juce::String& why)
    {
        error = name + ": " + why;
        return std::nullopt;
    };

    auto fileStream = openForReading (file, "an audio file", error);
    if (fileStream == nullptr)
        return std::nullopt;
    if (fileStream->getTotalLength() == 0)
        return fail ("is empty");

    auto watcher = std::make_unique<ShortReadWatcher> (std::move (fileStream));
    auto* watch = watcher.get();
    const auto reader = createReader (std::move (watcher));
    if (reader == nullptr)
        return fail ("not a WAV, AIFF or FLAC audio file");

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels < 1 || channels > 2)
        return fail ("has " + juce::String (channels) + " channels; only mono and stereo files can be rendered");
    if (reader->lengthInSamples <= 0)
        return fail ("holds no audio");
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        return fail ("is too long to render in one piece");
    if (! (reader->sampleRate > 0.0))
        return fail ("states no sample rate");

    const auto length = static_cast<int> (reader->lengthInSamples);
    StereoAudio result { juce::AudioBuffer<float> (2, length), reader->sampleRate, channels };

    watch->startWatching();
    const bool readAll = reader->read (&result.audio, 0, length, 0, true, channels == 2);
    if (channels == 1)
        result.audio.copyFrom (1, 0, result.audio, 0, 0, length);

    const bool isFlac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();
    const bool complete = readAll && (isFlac ? flacDecodesInFull (file) : ! watch->sawShortRead());
    if (! complete)
        return fail ("is truncated or damaged: it holds less audio than its header announces");

    return result;
}

std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, juce::String& error)
{
    const auto stream = openForReading (file, "a file", error);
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
PendingFile::PendingFile (const juce::File& targetIn)
    : target (targetIn)
{
}

PendingFile::~PendingFile() = default; // the temporary file, if still there, is deleted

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
    if (! folder.isDirectory())
        return fail ("the folder " + displayPath (folder) + " does not exist");

    auto reserved = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    const auto created = reserved->getFile().create();
    if (created.failed())
        return fail ("cannot write in " + displayPath (folder) + " (" + created.getErrorMessage() + ")");

    temporary = std::move (reserved);
    return true;
}

bool PendingFile::write (const std::function<bool (juce::OutputStream&)>& fill, juce::String& error)
{
    jassert (temporary != nullptr);

    juce::FileOutputStream stream (temporary->getFile());
    written = stream.openedOk() && stream.setPosition (0) && stream.truncate().wasOk() && fill (stream);
    if (written)
    {
        stream.flush();
        written = stream.getStatus().wasOk();
    }

    if (! written)
        error = displayPath (target) + ": cannot write the file (is the disk full?)";
    return written;
}

bool PendingFile::write (const juce::MemoryBlock& content, juce::String& error)
{
    return write ([&content] (juce::OutputStream& out) { return out.write (content.getData(), content.getSize()); },
                  error);
}

bool PendingFile::publish (juce::String& error)
{
    jassert (temporary != nullptr && written);

    if (! temporary->overwriteTargetFileWithTemporary())
    {
        error = displayPath (target) + ": cannot replace the file";
        return false;
    }
    temporary.reset();
    return true;
}

//==============================================================================
namespace
{
// Lets a writer own a stream that stays with the caller.
class BorrowedStream final : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& targetIn)
        : target (targetIn)
    {
    }

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t bytes) override { return target.write (data, bytes); }

private:
    juce::OutputStream& target;
};

int bitsOf (SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::int16: return 16;
    case SampleFormat::int24: return 24;
    case SampleFormat::float32: return 32; // the framework writes 32-bit WAV as floating point
    }
    return 24;
}
} // namespace

bool writeWav (juce::OutputStream& stream, const juce::AudioBuffer<float>& audio, double sampleRate,
               SampleFormat format)
{
    juce::WavAudioFormat wav;
    auto borrowed = std::make_unique<BorrowedStream> (stream);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        borrowed.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), bitsOf (format), {}, 0));
    if (writer == nullptr)
        return false;
    borrowed.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // writes the final header
    return written;
}
} // namespace zarva::host
