#pragma once

// Runs a command-line tool as its own process, the way a user does, and keeps
// what it printed on each stream and how it ended. Shared by the tool's tests
// and the plug-in suite's hosted-render test.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zarva::test
{
struct ToolRun
{
    int exitCode = -1;     // the status the process exited with
    int signal = 0;        // non-zero when the process died of a signal (a crash)
    long peakMemoryKb = 0; // the process's peak resident set size
    juce::String out;
    juce::String err;

    juce::StringArray errLines() const { return juce::StringArray::fromLines (err.trimEnd()); }
};

// A tool started as its own process, with its output going to files.
class StartedTool
{
public:
    // `input` (if it names a file) becomes the tool's standard input.
    StartedTool (const juce::String& executable, const juce::StringArray& args, const juce::File& workingDir,
                 const juce::File& input = {})
    {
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
        const auto inPath = input == juce::File() ? std::string ("/dev/null") : input.getFullPathName().toStdString();

        child = fork();
        if (child == 0)
        {
            const int in = open (inPath.c_str(), O_RDONLY);
            const int out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || chdir (dir.c_str()) != 0 || dup2 (in, STDIN_FILENO) < 0 ||
                dup2 (out, STDOUT_FILENO) < 0 || dup2 (err, STDERR_FILENO) < 0)
                _exit (126);
            execv (argv[0], argv.data());
            _exit (127);
        }
    }

    pid_t pid() const noexcept { return child; }

    // Waits for the process to end and collects what it left.
    ToolRun finish()
    {
        ToolRun run;
        int status = 0;
        rusage usage {};
        if (child > 0 && wait4 (child, &status, 0, &usage) == child)
        {
            if (WIFEXITED (status))
                run.exitCode = WEXITSTATUS (status);
            if (WIFSIGNALED (status))
                run.signal = WTERMSIG (status);
            run.peakMemoryKb = usage.ru_maxrss;
        }
        child = -1;
        run.out = outFile.loadFileAsString();
        run.err = errFile.loadFileAsString();
        return run;
    }

    juce::File outputFile() const { return outFile; }
    juce::File errorFile() const { return errFile; }

    ~StartedTool()
    {
        if (child > 0)
            finish();
        outFile.deleteFile();
        errFile.deleteFile();
    }

private:
    // The streams go to files outside the working folder, which tests compare before and after.
    const juce::File outFile = juce::File::createTempFile (".stdout");
    const juce::File errFile = juce::File::createTempFile (".stderr");
    pid_t child = -1;
};

inline ToolRun runTool (const juce::String& executable, const juce::StringArray& args, const juce::File& workingDir,
                        const juce::File& input = {})
{
    return StartedTool (executable, args, workingDir, input).finish();
}
} // namespace zarva::test
