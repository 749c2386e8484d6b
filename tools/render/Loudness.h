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

// Sample peak and RMS of both channels, summed as the audio goes by.
struct Levels
{
    double peak = 0.0; // linear
    double sumOfSquares = 0.0;
    juce::int64 samples = 0;

    // Adds the first `count` frames of both channels.
    void add (const juce::AudioBuffer<float>& block, int count);
    double rms() const;
};

class LoudnessMeter final
{
public:
    // Integrated loudness alone, without range or true peak, measures faster.
    enum class Figures
    {
        all,
        integratedOnly
    };

    explicit LoudnessMeter (double sampleRate, Figures figures = Figures::all);
    ~LoudnessMeter();

    // Adds the first `count` frames of both channels.
    void add (const juce::AudioBuffer<float>& block, int count);
    LoudnessFigures figures() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace zarva::render
