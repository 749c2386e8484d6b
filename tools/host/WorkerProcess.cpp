/*
 * Starts a child program, gathers what it prints and reports how it ended. start() makes the
 * pipes, spawns and registers the child, and hands the read ends to the new object. The caller
 * polls them, calls readFrom() on a ready one until both have closed, then calls wait(), which
 * reaps the child and clears pid. The destructor stops and reaps a child that was never waited
 * for.
 */
#include "host/WorkerProcess.h"

#include "host/TemporaryFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zarva::host
{
namespace
{
void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

std::unique_ptr<WorkerProcess> WorkerProcess::start (const juce::File& executable, const juce::StringArray& args,
                                                     juce::String& error)
{
    std::vector<std::string> strings { executable.getFullPathName().toStdString() };
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());
    // The pointers are taken only once `strings` is complete: growing that vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of other children, which could otherwise hold a write end
    // open and delay the end of file.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
    {
        error = "cannot start a worker process (" + juce::String (std::strerror (errno)) + ")";
        return nullptr;
    }
    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        error = "cannot start a worker process (" + juce::String (std::strerror (errno)) + ")";
        ::close (outPipe[0]);
        ::close (outPipe[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates do not carry close-on-exec, so they survive into the new program.
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    // The child starts with no signal blocked and the cleaned signals at their defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        sigaddset (&defaults, signal);
    // The spawn below runs with signals blocked, and a child would inherit that mask.
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawned = 0;
    {
        // Started and registered with the signals held back, so no signal finds it unregistered.
        const BlockedSignals blocked;
        spawned = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
        if (spawned == 0)
            registerChild (pid);
    }
    // The write ends closed next must go in the parent too, or read() would never report the end
    // of the output.
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (outPipe[1]);
    ::close (errPipe[1]);

    if (spawned != 0)
    {
        error = "cannot start a worker process (" + juce::String (std::strerror (spawned)) + ")";
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        return nullptr;
    }
    return std::unique_ptr<WorkerProcess> (new WorkerProcess (pid, outPipe[0], errPipe[0]));
}

WorkerProcess::WorkerProcess (int pidIn, int outIn, int errIn)
    : pid (pidIn),
      outFd (outIn),
      errFd (errIn)
{
}

WorkerProcess::~WorkerProcess()
{
    closeIfOpen (outFd);
    closeIfOpen (errFd);
    // After wait() pid is -1, so a reaped child is not signalled again.
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        wait();
    }
}

// Call this when poll() reports the pipe ready, as read() blocks on an empty one. End of file, or
// an error other than EINTR, closes the pipe and sets its member to -1.
void WorkerProcess::readFrom (int fd)
{
    char chunk[4096];
    const auto got = ::read (fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return;
    auto& text = fd == outFd ? out : err;
    if (got > 0)
        text.append (chunk, static_cast<size_t> (got));
    else
        closeIfOpen (fd == outFd ? outFd : errFd);
}

WorkerProcess::Ending WorkerProcess::wait()
{
    Ending ending;
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid (pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    unregisterChild (pid);
    pid = -1;
    // If waitpid failed, the defaults stand: exitCode -1 and signal 0.
    if (waited > 0 && WIFEXITED (status))
        ending.exitCode = WEXITSTATUS (status);
    if (waited > 0 && WIFSIGNALED (status))
        ending.signal = WTERMSIG (status);
    return ending;
}
} // namespace zarva::host
