#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace zarva::host
{
// A program started as a child process with standard input from /dev/null and
// its standard output and error read through pipes. It is registered so that a
// signal that ends this process ends it too (see TemporaryFiles.h); one that is
// destroyed while running is stopped and waited for.
class WorkerProcess final
{
public:
    static std::unique_ptr<WorkerProcess> start (const juce::File& executable, const juce::StringArray& args,
                                                 juce::String& error);
    ~WorkerProcess();

    // The pipes still open, to poll; -1 for one that has closed.
    int outputPipe() const noexcept { return outFd; }
    int errorPipe() const noexcept { return errFd; }
    // Reads what the pipe holds; closes it at its end.
    void readFrom (int fd);
    bool pipesClosed() const noexcept { return outFd < 0 && errFd < 0; }

    struct Ending
    {
        int exitCode = -1; // when it exited
        int signal = 0;    // when a signal ended it
    };
    // Waits for the process to end; call once its pipes have closed.
    Ending wait();

    const std::string& output() const noexcept { return out; }
    const std::string& errors() const noexcept { return err; }

private:
    WorkerProcess (int pid, int outFd, int errFd);

    int pid;
    int outFd, errFd;
    std::string out, err;

    JUCE_DECLARE_NON_COPYABLE (WorkerProcess)
};
} // namespace zarva::host
