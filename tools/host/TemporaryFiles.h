#pragma once

#include <juce_core/juce_core.h>

#include <csignal>

namespace zarva::host
{
// Temporary files that must not outlive the process. On SIGINT, SIGTERM, SIGHUP
// or SIGPIPE every registered file is removed, and the signal is then raised
// again with its default action, so the process ends as it would have without
// the handler (a shell sees 128 + the signal). Registration is safe to use
// before the handlers are installed; a test process that never installs them
// just keeps the bookkeeping.
void removeTemporariesOnSignals();

void registerTemporary (const juce::File& file);
void unregisterTemporary (const juce::File& file);

// Child processes that must not outlive the process either: on those signals
// each is sent the same signal and waited for (so it removes its own temporary
// files) before this process's are removed. Register a child with the signals
// blocked from before it is started, so none can slip in between.
void registerChild (int pid);
void unregisterChild (int pid);

// Blocks the cleaned-up signals for its lifetime.
class BlockedSignals final
{
public:
    BlockedSignals();
    ~BlockedSignals();

private:
    sigset_t previous;
    JUCE_DECLARE_NON_COPYABLE (BlockedSignals)
};

// A registered temporary file in the temporary folder, removed when it goes out of scope.
class ScratchFile final
{
public:
    explicit ScratchFile (const juce::String& suffix);
    ~ScratchFile();

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (ScratchFile)
};
} // namespace zarva::host
