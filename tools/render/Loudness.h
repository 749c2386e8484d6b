#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <optional>

namespace zarva::render
{
// The loudness of a stereo signal by libebur128, fed block by block: integrated
// loudness (LUFS), loudness range (LU) and true peak (dBTP).
struct LoudnessFigures
{
    std::optional<double> integratedLufs; // none for silence
    double rangeLu = 0.0;
    double truePeakDb = -std::numeric_limits<double>::infinity();
};

class LoudnessMeter final
{
public:
    explicit LoudnessMeter (double sampleRate);
    ~LoudnessMeter();

    // Adds the first `count` frames of both channels.
    void add (const juce::AudioBuffer<float>& block, int count);
    LoudnessFigures figures() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace zarva::render
