#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace zarva::render
{
// A picture of one render, on a shared time axis: the input's waveform, the
// output's waveform (left channel black, right channel red, min/max per pixel
// column) and the output's spectrogram (Hann-windowed STFT of the channels' mean,
// log frequency from 30 Hz to the Nyquist limit, -100 to 0 dBFS).
juce::Image drawRenderPicture (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                               double sampleRate, const juce::String& title, const juce::String& caption);

// Encodes a picture as PNG.
bool writePng (juce::OutputStream& stream, const juce::Image& picture);
} // namespace zarva::render
