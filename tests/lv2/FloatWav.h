#pragma once

// Stereo 32-bit float WAV files, written and read sample for sample, so that a
// render through another host can be compared bit for bit.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zarva::lv2
{
struct StereoAudio
{
    double sampleRate = 0.0;
    std::array<std::vector<float>, 2> channels;
    size_t frames() const { return channels[0].size(); }
};

bool writeFloatWav (const std::string& path, const StereoAudio& audio);
// Any chunk order; IEEE float, plain or extensible, one or two channels.
std::optional<StereoAudio> readFloatWav (const std::string& path);
} // namespace zarva::lv2
