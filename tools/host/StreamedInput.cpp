/*
 * Brings pipes and devices into a form that can be read in place. An input is first recognised by
 * its file mode, then opened without blocking so that a pipe with no writer can be noticed and
 * reported, then switched back to blocking reads and copied in chunks to a scratch file. The copy
 * keeps watching the free disk space, because such an input gives no length beforehand. Failures
 * come back as a complete message in `error`.
 */
#include "host/StreamedInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarva::host
{
namespace
{
constexpr int writerGraceMs = 500;          // how long a named pipe may wait for its writer before a word
constexpr juce::int64 checkEvery = 1 << 20; // bytes copied between two looks at the free space
constexpr juce::int64 leastKept = 64 << 20; // the free space a copy always leaves
constexpr juce::int64 keptPerCent = 5;      // ... or this share of the disk, if more

juce::String systemError()
{
    return std::strerror (errno);
}

// Waits until the pipe has data or its writer has come and gone; `waiting` hears
// once that nothing has come yet.
bool waitForWriter (int fd, const std::function<void()>& waiting)
{
    pollfd watched { fd, POLLIN, 0 };
    int timeout = writerGraceMs;
    for (;;)
    {
        const int ready = ::poll (&watched, 1, timeout);
        // A hang-up counts as ready too, so a writer that came and left without data ends the
        // wait, and the first read then finds the end of the input.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && waiting)
            waiting();
        // From the second round on the wait has no limit, so a timeout, and with it the call to
        // `waiting`, can happen once at most.
        timeout = -1;
    }
}

// Clears only the non-blocking flag and keeps the others. Without this, copyToScratch would take
// an empty pipe (EAGAIN) for a read error and give up.
bool setBlocking (int fd)
{
    const int flags = ::fcntl (fd, F_GETFL);
    return flags != -1 && ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

juce::String sizeText (juce::int64 bytes)
{
    return juce::File::descriptionOfSizeInBytes (bytes);
}
} // namespace

bool isStreamedInput (const juce::File& file)
{
    struct stat info
    {
    };
    // A path that does not exist gives false here, so a missing file is left for the ordinary way
    // of opening to report.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) &&
           ! S_ISDIR (info.st_mode);
}

int openStreamedInput (const juce::File& file, const juce::String& name, const std::function<void()>& waiting,
                       juce::String& error)
{
    int fd = -1;
    // O_NONBLOCK lets the open return at once on a pipe without a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    do
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        error = name + ": cannot be read (" + systemError() + ")";
        return -1;
    }

    struct stat info
    {
    };
    // Gathers the refusals in one place so that the descriptor is closed once for them all. The
    // texts are built before that close, which could change errno.
    const auto why = [&]() -> juce::String
    {
        if (::isatty (fd))
            return "is a terminal, not an audio file";
        if (::fstat (fd, &info) != 0)
            return "cannot be read (" + systemError() + ")";
        if (S_ISFIFO (info.st_mode) && ! waitForWriter (fd, waiting))
            return "cannot be read (" + systemError() + ")";
        if (! setBlocking (fd))
            return "cannot be read (" + systemError() + ")";
        return {};
    }();
    if (why.isEmpty())
        return fd;
    ::close (fd);
    error = name + ": " + why;
    return -1;
}

bool standardInputIsUsable (juce::String& error)
{
    if (! ::isatty (STDIN_FILENO))
        return true;
    error = "standard input is a terminal: redirect or pipe audio into it (such as - < take.wav), or name the file";
    return false;
}

juce::int64 freeSpaceKeptOn (const juce::File& folder)
{
    // The 5 % takes over above 1280 MiB: a 1 GiB volume keeps 64 MiB, one of 100 GiB keeps about 5
    // GiB.
    return juce::jmax (leastKept, folder.getVolumeTotalSize() / 100 * keptPerCent);
}

// The caller keeps `fd` and must close it, and also has to remove a partial copy after a failure.
bool copyToScratch (int fd, const juce::String& name, const juce::File& copy, juce::String& error,
                    const std::function<void (juce::int64)>& progress)
{
    const auto cannotCopy = [&] (const juce::String& why)
    {
        error = "cannot copy " + name + " to " + copy.getFullPathName() + " (" + why + ")";
        return false;
    };
    // The stream appends to a file that already has content, so `copy` should be new or empty.
    juce::FileOutputStream out (copy);
    if (! out.openedOk())
        return cannotCopy (out.getStatus().getErrorMessage());

    const auto folder = copy.getParentDirectory();
    const auto kept = freeSpaceKeptOn (folder);
    std::vector<char> chunk (1 << 16);
    juce::int64 copied = 0, nextCheck = 0;
    for (;;)
    {
        if (copied >= nextCheck)
        {
            // The extra checkEvery allows for what is written before the next look. nextCheck
            // starts at 0, so a disk that is already too full is refused before anything is read.
            if (folder.getBytesFreeOnVolume() < kept + checkEvery)
            {
                error = name + ": stopped copying it after " + sizeText (copied) + ", before the disk holding " +
                        folder.getFullPathName() + " falls below " + sizeText (kept) +
                        " free; an input that never ends (such as /dev/zero) cannot be rendered";
                return false;
            }
            nextCheck = copied + checkEvery;
        }

        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            error = name + ": cannot be read";
            return false;
        }
        if (! out.write (chunk.data(), static_cast<size_t> (got)))
            return cannotCopy ("is the disk full?");
        copied += got;
        if (progress)
            progress (copied);
    }
    // The stream buffers its writes, so a full disk may show only when the last bytes are flushed.
    out.flush();
    if (out.getStatus().failed())
        return cannotCopy ("is the disk full?");
    return true;
}
} // namespace zarva::host
