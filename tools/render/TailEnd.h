#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zarva::render
{
// Where an automatic tail ends: once every channel of the output has stayed
// below a level for a stretch of samples. Fed the tail block by block.
class TailEnd final
{
public:
    static constexpr double quietLevelDb = -90.0;
    static constexpr double quietSeconds = 0.1;

    explicit TailEnd (juce::int64 quietStretchSamples);

    // Looks at frames [from, count) of the block and returns how many of its
    // frames to keep: `count`, or fewer when the quiet stretch completes inside.
    int framesToKeep (const juce::AudioBuffer<float>& block, int from, int count);
    bool reached() const noexcept { return quietRun >= stretch; }

private:
    const juce::int64 stretch;
    const float quietLevel;
    juce::int64 quietRun = 0;
};
} // namespace zarva::render
