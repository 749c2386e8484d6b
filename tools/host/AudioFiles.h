#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zarva::host
{
// The file opened for reading, or nullptr with the reason in `error` ("NAME: no
// such file", "NAME: is a folder, not WHAT", "NAME: cannot be read (...)").
std::unique_ptr<juce::FileInputStream> openForReading (const juce::File& file, const juce::String& name,
                                                       const char* whatItShouldBe, juce::String& error);

// A file written beside its target and renamed over it only when complete, so a
// failure never leaves a half-written or truncated target behind. Reserving
// checks the folder and creates the temporary file, so an unwritable place is
// found before any work is done. The temporary file goes away unless published,
// also when the process is stopped by a signal (see TemporaryFiles.h).
class PendingFile final
{
public:
    // What to do with a target that already exists: replace it, or refuse to
    // (at reserve(), and again at publish() should one appear in between).
    enum class Existing
    {
        replace,
        keep
    };

    explicit PendingFile (const juce::File& target, Existing existing = Existing::replace);
    ~PendingFile();

    bool reserve (juce::String& error);
    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporary() const noexcept { return temporary; }

    // A stream that fills the temporary file from its start.
    std::unique_ptr<juce::FileOutputStream> openStream (juce::String& error);
    bool write (const juce::MemoryBlock& content, juce::String& error);
    // Marks the temporary file complete after writing through openStream.
    void markWritten() noexcept { written = true; }

    // Renames the written temporary file over the target in one step. A target
    // that exists keeps its permissions; a target that is a symbolic link is
    // replaced, not written through.
    bool publish (juce::String& error);

private:
    juce::File target;
    Existing existing;
    juce::File temporary;
    bool written = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

// Reads a whole file; nullopt and a reason when it is missing or unreadable.
std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, juce::String& error);

// Whether two paths reach the same file: the same resolved path (symbolic links
// followed) or, for existing files, the same file behind two names.
bool sameFile (const juce::File& a, const juce::File& b);

// The path as the user would recognise it: relative to the working folder when inside it.
juce::String displayPath (const juce::File& file);
} // namespace zarva::host
