/*
 * Opens inputs with one-line reasons for failure, compares and shortens paths, and writes outputs
 * through a hidden temporary file beside the target. An output goes through reserve(), then
 * write(), or openStream() and markWritten(), and last publish(). The `temporary` field carries
 * the state between these calls: while it names a file, that file is on the list of temporaries
 * and the destructor deletes it, and an empty File means there is nothing to clean up. Messages
 * about an output name the target, not the temporary.
 */
#include "host/AudioFiles.h"

#include "host/TemporaryFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zarva::host
{
bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    const fs::path pathA (a.getFullPathName().toStdString());
    const fs::path pathB (b.getFullPathName().toStdString());

    // weakly_canonical() resolves the part of a path that exists and merely normalises the rest,
    // so an output that has not been created yet can still be compared with an input.
    std::error_code ignored;
    const auto canonicalA = fs::weakly_canonical (pathA, ignored);
    const auto canonicalB = fs::weakly_canonical (pathB, ignored);
    if (canonicalA == canonicalB)
        return true;

    // Hard links have different resolved paths, so existing files are also compared by identity. A
    // path that does not exist gives false here.
    std::error_code missing;
    return fs::equivalent (pathA, pathB, missing) && ! missing;
}

juce::String displayPath (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}

std::unique_ptr<juce::FileInputStream> openForReading (const juce::File& file, const juce::String& name,
                                                       const char* whatItShouldBe, juce::String& error)
{
    // Runs at once; an empty result means the file may be opened. Folders are caught here because
    // POSIX lets a folder be opened for reading, and the failure would then show only at the first
    // read.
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

std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, juce::String& error)
{
    const auto stream = openForReading (file, displayPath (file), "a file", error);
    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryBlock content;
    const auto size = stream->getTotalLength();
    // A read that stops early returns fewer bytes than the length, so partial content is not
    // handed back as a whole file.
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
    // Empty when nothing was reserved, when reserve() failed, or after publish(). The file is
    // deleted before its name leaves the list, so an interruption between the two steps still
    // finds it listed.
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
    // exists() follows links and is false for a link whose destination is missing, so the link
    // itself is asked about too; it also occupies the name.
    if (existing == Existing::keep && (target.exists() || target.isSymbolicLink()))
        return fail ("already exists, and --no-clobber keeps it");
    if (! folder.isDirectory())
        return fail ("the folder " + displayPath (folder) + " does not exist");

    // Only the name is kept. The TemporaryFile object dies at the end of this statement, before
    // the file is created, so its own cleanup cannot remove our file. Sharing the target's folder
    // lets publish() rename instead of copy.
    const auto name = juce::TemporaryFile (target, juce::TemporaryFile::useHiddenFile).getFile();
    // Listed before it is created, so there is no moment when the file exists but a signal would
    // leave it behind.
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
    // FileOutputStream opens an existing file at its end, so the stream is moved to the start and
    // anything after that is cut off.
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
    // The stream buffers, so a full disk may show only at the flush; the status is read after it.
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
    // The check and the rename are one step in the kernel, so a target that appeared after
    // reserve() is not overwritten.
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL means the file system lacks the flag, ENOSYS that the kernel lacks the call. Other
    // errors, EEXIST among them, go back to publish(), which reads errno for its message.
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
        // Copies the mode before the rename, so the new file does not appear under the target's
        // name with the temporary's permissions. The mask drops the file type: 0100644 becomes
        // 0644.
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
    // The temporary name is gone once renamed, and clearing the field leaves the destructor
    // nothing to delete. The failure returns above skip this, so the destructor then removes the
    // file.
    unregisterTemporary (temporary);
    temporary = juce::File();
    return true;
}
} // namespace zarva::host
