// The LV2 suites run with HOME in a temporary folder, so that neither the plug-in
// nor the render tool can read or write the user's settings and plug-in folders.
#include "Lv2TestSupport.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

// POSIX leaves this declaration to the program. The child gets this environment, and with it the
// HOME that main has replaced.
extern char** environ;

namespace zarva::lv2::test
{
namespace
{
std::filesystem::path& home()
{
    // Empty until main assigns it, so scratchFolder must not be called before then: its path would
    // be relative to the working directory.
    static std::filesystem::path path;
    return path;
}
} // namespace

const Lv2Bundle& bundle()
{
    static const Lv2Bundle loaded { ZARVA_LV2_BUNDLE, pluginUri };
    return loaded;
}

std::string scratchFolder()
{
    static int counter = 0;
    const auto folder = home() / ("scratch-" + std::to_string (++counter));
    std::filesystem::create_directories (folder);
    return folder.string();
}

ToolResult runRenderTool (const std::vector<std::string>& args)
{
    const auto outPath = scratchFolder() + "/stdout";
    // These strings own the writable bytes that argv points into. The list must be complete before
    // the pointers are taken, since growing it could move them.
    std::vector<std::string> strings { ZARVA_RENDER_EXE };
    strings.insert (strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ToolResult result;
    pid_t child = 0;
    int status = 0;
    // The exit code stays at -1 when the tool cannot be started or a signal ends it, so neither
    // passes for success. Waiting also ensures that the output file is complete before it is read.
    if (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid (child, &status, 0) == child && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    posix_spawn_file_actions_destroy (&actions);
    result.out = readFile (outPath);
    return result;
}

StereoAudio testSignal (double sampleRate, size_t frames)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
    StereoAudio audio;
    audio.sampleRate = sampleRate;
    for (auto& channel : audio.channels)
        channel.resize (frames);
    // A burst lasts 50 ms and one stretch in four has noise. At 48000 Hz that is 2400 frames:
    // noise in 0 to 2399, the sine alone up to 9599, noise again from 9600.
    const auto burst = static_cast<size_t> (sampleRate / 20);
    for (size_t i = 0; i < frames; ++i)
    {
        const bool inBurst = (i / burst) % 4 == 0;
        const auto sine =
            0.1f * static_cast<float> (std::sin (2.0 * M_PI * 110.0 * static_cast<double> (i) / sampleRate));
        audio.channels[0][i] = sine + (inBurst ? noise (random) : 0.0f);
        audio.channels[1][i] = -sine + (inBurst ? noise (random) : 0.0f);
    }
    return audio;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // Comparing bytes tells 0.0 from -0.0 and accepts identical NaNs, neither of which == on
    // floats would do.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

float outputCeiling()
{
    // About 0.869.
    return std::tanh (4.6f) / 1.15f;
}
} // namespace zarva::lv2::test

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // mkdtemp writes the chosen name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zarva-lv2-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return 1;
    zarva::lv2::test::home() = pattern;
    setenv ("HOME", pattern, 1);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all (pattern);
    return result;
}
