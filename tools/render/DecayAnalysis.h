#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace zarva::render
{
// Octave bands whose decay time is measured, by centre frequency.
inline constexpr double octaveBandsHz[] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

struct BandDecay
{
    double centreHz = 0.0;
    // Seconds to fall by 60 dB; nullopt when the band reaches past the Nyquist
    // limit, or its decay curve does not fall 25 dB within the first four fifths
    // of the response (the end of the integral bends the curve's last part).
    std::optional<double> rt60Seconds;
};

// The reverberation time of an impulse response per octave band: each band is
// isolated by a fourth-order band-pass (two second-order Butterworth high-passes
// at fc/sqrt 2 and two low-passes at fc*sqrt 2), the channels' energies are
// summed, and the Schroeder backward integral gives the energy decay curve. A
// least-squares line through the curve from -5 dB to -25 dB (T20) is extended
// to 60 dB. When the response ends on a flat noise floor well below its start,
// the floor's mean energy is subtracted before integrating (Chu's method) so
// that it does not bend the curve.
// Samples before `firstSample` (the direct sound) are left out.
std::vector<BandDecay> measureDecay (const juce::AudioBuffer<float>& response, double sampleRate, int firstSample = 0);
} // namespace zarva::render
