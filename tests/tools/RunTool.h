#pragma once

// Runs a command-line tool as its own process, the way a user does, and keeps
// what it printed on each stream and how it ended. Shared by the tool's tests
// and the plug-in suite's hosted-render test.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zarva::test
{
struct ToolRun
{
    int exitCode = -1; // the status the process exited with
    int signal = 0;    // non-zero when the process died of a signal (a crash)
    juce::String out;
    juce::String err;

    juce::StringArray errLines() const { return juce::StringArray::fromLines (err.trimEnd()); }
};

inline ToolRun runTool (const juce::String& executable, const juce::StringArray& args, const juce::File& workingDir)
{
    // The streams go to files outside the working folder, which tests compare before and after.
    const auto outFile = juce::File::createTempFile (".stdout");
    const auto errFile = juce::File::createTempFile (".stderr");

    // Everything the child needs is prepared before fork: it only calls async-signal-safe functions.
    std::vector<std::string> strings { executable.toStdString() };
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    const auto dir = workingDir.getFullPathName().toStdString();
    const auto outPath = outFile.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();

    ToolRun run;
    const pid_t child = fork();
    if (child == 0)
    {
        const int out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir (dir.c_str()) != 0 || dup2 (out, STDOUT_FILENO) < 0 ||
            dup2 (err, STDERR_FILENO) < 0)
            _exit (126);
        execv (argv[0], argv.data());
        _exit (127);
    }

    int status = 0;
    if (child > 0 && waitpid (child, &status, 0) == child)
    {
        if (WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
        if (WIFSIGNALED (status))
            run.signal = WTERMSIG (status);
    }

    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}
} // namespace zarva::test
