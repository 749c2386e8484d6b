#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zarva::render
{
// What the picture of a render needs, gathered block by block as the render
// runs, so memory does not depend on its length: per pixel column of the shared
// time axis, the input's and the output's lowest and highest sample per channel,
// and one spectrogram frame of the output (a Hann-windowed STFT of the channels'
// mean, about 85 ms long, centred on the column, levels per pixel row on a log
// frequency scale from 30 Hz to the Nyquist limit).
class RenderSketch final
{
public:
    struct Span
    {
        float lowest = 1.0f, highest = -1.0f; // empty until a sample is included

        void include (float sample) noexcept
        {
            lowest = juce::jmin (lowest, sample);
            highest = juce::jmax (highest, sample);
        }
    };

    // `totalSamples` is the render's whole length, of which the first `inputSamples` come from the input.
    RenderSketch (juce::int64 totalSamples, juce::int64 inputSamples, double sampleRate);

    // The next `count` samples of the input (before processing) and of the output, two channels each.
    void add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int count);
    // Completes the frames that reach past the end.
    void finish();

    const juce::int64 totalSamples;
    const juce::int64 inputSamples;
    const double sampleRate;
    std::vector<Span> input[2], output[2];
    std::vector<float> spectrumDb; // column by column, top row first

private:
    void push (double mono);
    void analyseColumn (int column);
    juce::int64 frameEndOf (int column) const;

    size_t frameLength = 0;
    std::vector<double> window;
    double windowSum = 0.0;
    std::vector<double> history; // the last frameLength output samples
    juce::int64 seen = 0;
    int nextColumn = 0;
};

// The picture of one render, on a shared time axis: the input's waveform, the
// output's waveform (left channel black, right channel red) and the output's
// spectrogram (-100 to 0 dBFS).
juce::Image drawRenderPicture (const RenderSketch& sketch, const juce::String& title, const juce::String& caption);

// Encodes a picture as PNG.
bool writePng (juce::OutputStream& stream, const juce::Image& picture);
} // namespace zarva::render
