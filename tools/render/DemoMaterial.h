#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zarva::render
{
// Length of one pass of the demo phrase.
inline constexpr double demoPhraseSeconds = 4.0;

// Dry stereo material for the built-in demo, made in code so a render needs no
// file: a two-bar phrase at 120 BPM of plucked-string notes spread across the
// stereo field, with hand claps on beats two and four, ending on a held note.
// Longer lengths repeat the phrase. Deterministic: the same samples every time.
juce::AudioBuffer<float> makeDemoMaterial (double sampleRate, double seconds = demoPhraseSeconds);

// One pass of the phrase, which longer demos repeat.
juce::AudioBuffer<float> makeDemoPhrase (double sampleRate);
} // namespace zarva::render
