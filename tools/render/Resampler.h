#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace zarva::render
{
// A stream of audio converted from one sample rate to another by libsoxr at its
// very-high-quality setting (a linear-phase filter whose pass band runs to 91 %
// of the lower Nyquist limit, with 175 dB of rejection). The converter's delay is
// taken out, so the output lines up with the input, and it lasts as long as the
// input (rounded to whole samples). Memory does not depend on the length.
class Resampler final
{
public:
    // Fills the start of a block with up to `count` frames of input and returns
    // how many it gave; 0 means the input has ended.
    using Pull = std::function<int (juce::AudioBuffer<float>& block, int count)>;

    Resampler (double fromRate, double toRate, int channels, juce::int64 inputLength, Pull pull);
    ~Resampler();

    juce::int64 getOutputLength() const noexcept { return outputLength; }

    // Fills the start of `block` with the next frames, `count` of them unless the
    // output ends first; returns how many.
    int read (juce::AudioBuffer<float>& block, int count);

private:
    void fillPending();

    struct Converter;
    std::unique_ptr<Converter> converter;
    const int channels;
    const juce::int64 outputLength;
    juce::int64 produced = 0;
    Pull pull;

    juce::AudioBuffer<float> input;
    int inputFrames = 0, inputUsed = 0;
    bool inputEnded = false, drained = false;
};

// The length of `length` samples at `fromRate` once converted to `toRate`.
juce::int64 resampledLength (juce::int64 length, double fromRate, double toRate);

// Converts a whole buffer (see Resampler).
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate);
} // namespace zarva::render
