/*
 * Counts consecutive quiet frames across calls, so a stretch may span blocks fed in order.
 */
#include "render/TailEnd.h"

namespace zarva::render
{
// With zero, reached() would be true before any frame was seen.
TailEnd::TailEnd (juce::int64 quietStretchSamples)
    : stretch (juce::jmax<juce::int64> (1, quietStretchSamples)),
      quietLevel (juce::Decibels::decibelsToGain (static_cast<float> (quietLevelDb)))
{
}

int TailEnd::framesToKeep (const juce::AudioBuffer<float>& block, int from, int count)
{
    for (int i = from; i < count; ++i)
    {
        bool quiet = true;
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            quiet = quiet && std::abs (block.getSample (channel, i)) < quietLevel;
        quietRun = quiet ? quietRun + 1 : 0;
        // The completing frame is kept: stretch 3, quiet from frame 5, returns 8.
        if (reached())
            return i + 1;
    }
    return count;
}
} // namespace zarva::render
