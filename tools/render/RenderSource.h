#pragma once

#include "render/ProgressBar.h"
#include "render/RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <iosfwd>
#include <memory>

namespace zarva::render
{
inline constexpr double defaultRate = 48000.0; // of the demo and the impulse, unless --rate

// Where the audio comes from: a file, the demo or an impulse, at the render's
// rate, read block by block.
struct Source
{
    double sampleRate = defaultRate;
    juce::int64 length = 0;
    juce::String description;
    // Fills the start of both channels of a block with the next `count` frames.
    std::function<void (juce::AudioBuffer<float>&, int)> read;
    std::shared_ptr<void> keepAlive;
};

// The reader of a render: the impulse, the demo, or the input file (standard
// input copied to a temporary file first), resampled where --rate or the output's
// type asks. A file that cannot be read ends the command.
Source openSource (const Options& o, ProgressBar& bar, std::ostream& err);
} // namespace zarva::render
