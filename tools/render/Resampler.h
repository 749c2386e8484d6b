#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zarva::render
{
// Converts audio from one sample rate to another with a Kaiser-windowed sinc
// kernel whose cut-off sits just below the lower of the two Nyquist limits, so
// lowering the rate does not fold high content back down. The output lasts as
// long as the input (rounded to whole samples).
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate);
} // namespace zarva::render
