/*
 * Keeps two fixed tables, of temporary paths and of child processes, that ordinary code fills and
 * a signal handler empties the disk and the process tree by. Slots are claimed and released by
 * atomic exchange, with null or 0 meaning free, so the handler can walk them at any moment.
 * Scratch files enter and leave the table with their object's lifetime.
 */
#include "host/TemporaryFiles.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace zarva::host
{
namespace
{
// Paths as C strings in fixed slots, so the handler reads them without locks or allocation.
constexpr size_t maxTemporaries = 64;
std::array<std::atomic<char*>, maxTemporaries> temporaries {};

constexpr int cleanedSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

constexpr size_t maxChildren = 256;
std::array<std::atomic<pid_t>, maxChildren> children {};

extern "C" void removeTemporariesAndReraise (int signal)
{
    // All children are signalled before the first is waited for, so they clean up side by side.
    for (auto& slot : children)
        if (const pid_t pid = slot.load(); pid > 0)
            kill (pid, signal);
    for (auto& slot : children)
        if (const pid_t pid = slot.load(); pid > 0)
            waitpid (pid, nullptr, 0);

    for (auto& slot : temporaries)
        if (const char* path = slot.load())
            unlink (path);

    // The signal is blocked while its handler runs, so the raised one takes its default action
    // once the handler returns.
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}
} // namespace

void removeTemporariesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporariesAndReraise;
    sigemptyset (&action.sa_mask);
    for (const int signal : cleanedSignals)
        sigaddset (&action.sa_mask, signal); // one cleanup at a time
    for (const int signal : cleanedSignals)
        sigaction (signal, &action, nullptr);
}

void registerTemporary (const juce::File& file)
{
    char* path = strdup (file.getFullPathName().toRawUTF8());
    for (auto& slot : temporaries)
    {
        char* empty = nullptr;
        if (slot.compare_exchange_strong (empty, path))
            return;
    }
    std::free (path); // more temporaries than slots: this one is only removed by its owner
}

void unregisterTemporary (const juce::File& file)
{
    const auto path = file.getFullPathName();
    for (auto& slot : temporaries)
    {
        // Whoever swaps the slot to null owns the string and frees it. A file registered twice
        // holds two slots and needs two calls.
        char* held = slot.load();
        if (held != nullptr && path == juce::String::fromUTF8 (held) && slot.compare_exchange_strong (held, nullptr))
        {
            std::free (held);
            return;
        }
    }
}

void registerChild (int pid)
{
    for (auto& slot : children)
    {
        pid_t empty = 0;
        if (slot.compare_exchange_strong (empty, pid))
            return;
    }
    jassertfalse; // more children than slots: a batch starts no more than it has jobs
}

void unregisterChild (int pid)
{
    for (auto& slot : children)
    {
        pid_t held = pid;
        if (slot.compare_exchange_strong (held, 0))
            return;
    }
}

BlockedSignals::BlockedSignals()
{
    sigset_t blocked;
    sigemptyset (&blocked);
    for (const int signal : cleanedSignals)
        sigaddset (&blocked, signal);
    // The mask applies to the calling thread alone. Saving the previous one lets these objects
    // nest, as the inner one leaves the signals blocked.
    pthread_sigmask (SIG_BLOCK, &blocked, &previous);
}

BlockedSignals::~BlockedSignals()
{
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}

//==============================================================================
ScratchFile::ScratchFile (const juce::String& suffix)
    : file (juce::File::createTempFile (suffix))
{
    registerTemporary (file);
}

ScratchFile::~ScratchFile()
{
    // Deleted before it is unregistered: a signal in between finds the path still listed, and a
    // second unlink does no harm.
    file.deleteFile();
    unregisterTemporary (file);
}
} // namespace zarva::host
