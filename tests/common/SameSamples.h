#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

namespace zarva::test
{
// True when both buffers have the same shape and every sample has the same bits
// (so a NaN equals the same NaN).
inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    const auto bytes = sizeof (float) * static_cast<size_t> (a.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), bytes) != 0)
            return false;
    return true;
}
} // namespace zarva::test
