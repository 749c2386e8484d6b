#include "render/RenderOutput.h"

#include <cerrno>
#include <iostream>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarva::render
{
namespace
{
using host::displayPath;
using host::PendingFile;

// Audio written to a std::ostream (standard output), which cannot seek.
class StdOutputStream final : public juce::OutputStream
{
public:
    explicit StdOutputStream (std::ostream& targetIn)
        : target (targetIn)
    {
    }

    void flush() override { target.flush(); }
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t bytes) override
    {
        target.write (static_cast<const char*> (data), static_cast<std::streamsize> (bytes));
        position += static_cast<juce::int64> (bytes);
        return target.good();
    }

private:
    std::ostream& target;
    juce::int64 position = 0;
};

// Standard output redirected to a regular file (`> out.wav`): written through its
// descriptor, so the header's sizes can be filled in at the end.
class SeekableStdOutput final : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64 position) override
    {
        return ::lseek (STDOUT_FILENO, static_cast<off_t> (position), SEEK_SET) == static_cast<off_t> (position);
    }
    juce::int64 getPosition() override { return ::lseek (STDOUT_FILENO, 0, SEEK_CUR); }
    bool write (const void* data, size_t bytes) override
    {
        const auto* from = static_cast<const char*> (data);
        while (bytes > 0)
        {
            const auto written = ::write (STDOUT_FILENO, from, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            from += written;
            bytes -= static_cast<size_t> (written);
        }
        return true;
    }
};

// True when standard output is a regular file opened at its start without append:
// the header can then be rewritten. A pipe, `>>` or a later offset keep the stream's
// open sizes.
bool standardOutputCanBeRewound()
{
    struct stat info
    {
    };
    if (::fstat (STDOUT_FILENO, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    const int flags = ::fcntl (STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_APPEND) == 0 && ::lseek (STDOUT_FILENO, 0, SEEK_CUR) == 0;
}
} // namespace

FileFormat outputFormat (const Options& o)
{
    return { o.fileType, o.format, o.quality };
}

std::unique_ptr<host::AudioFileWriter> openFileWriter (PendingFile& pending, double rate, const FileFormat& format)
{
    juce::String error;
    if (format.type != host::FileType::wav)
    {
        auto writer = host::createSoundFileWriter (pending.getTemporary(), format.type, rate, 2, format.sample,
                                                   format.quality / 10.0, error);
        if (writer == nullptr)
            fail (displayPath (pending.getTarget()) + ": cannot write " + host::nameOf (format.type) + " at " +
                  juce::String (rate, 0) + " Hz (" + error.trimEnd() + ")");
        return writer;
    }
    auto stream = pending.openStream (error);
    if (stream == nullptr)
        fail (error);
    return host::createWavFileWriter (std::move (stream), rate, 2, format.sample);
}

std::unique_ptr<host::AudioFileWriter> openWriter (const Options& o, PendingFile* pending, std::ostream& out,
                                                   double rate, const FileFormat& format)
{
    // `1<>file` opens without truncating: what the file held before goes.
    if (o.outputToPipe && &out == &std::cout && standardOutputCanBeRewound() && ::ftruncate (STDOUT_FILENO, 0) == 0)
    {
        std::cout.flush();
        return host::createWavFileWriter (std::make_unique<SeekableStdOutput>(), rate, 2, format.sample);
    }
    if (o.outputToPipe)
        return host::createStreamedWavWriter (std::make_unique<StdOutputStream> (out), rate, 2, format.sample);
    return openFileWriter (*pending, rate, format);
}
} // namespace zarva::render
