#pragma once

// What the LV2 suites share: the built bundle, a scratch folder under the test
// HOME, the render tool run as a process, and a test signal.

#include "FloatWav.h"
#include "Lv2Host.h"

#include <string>
#include <vector>

namespace zarva::lv2::test
{
inline constexpr const char* pluginUri = "urn:quintor-lab:zarva-redo";

// Loaded once for the whole binary.
const Lv2Bundle& bundle();

// A fresh folder for one test's files.
std::string scratchFolder();

struct ToolResult
{
    int exitCode = -1;
    std::string out;
};
// The render tool with these arguments; standard output is kept.
ToolResult runRenderTool (const std::vector<std::string>& args);

// Stereo noise bursts over a low sine, the same on every call.
StereoAudio testSignal (double sampleRate, size_t frames);

// True when both hold the same number of samples with the same bits.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b);

// The output ceiling of the plug-in's saturator, tanh (4.6) / 1.15.
float outputCeiling();
} // namespace zarva::lv2::test
