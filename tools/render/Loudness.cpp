/*
 * Measures stereo audio block by block, so a render of any length needs no more memory here than
 * one block. Levels keeps running sums of its own, while LoudnessMeter interleaves each block and
 * leaves the gating and the true peak to libebur128. Both read two channels, whatever else the
 * buffer holds, and their results may be asked for once the blocks have been added.
 */
#include "render/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace zarva::render
{
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    std::vector<float> interleaved;
    ~State() { ebur128_destroy (&meter); }
};

void Levels::add (const juce::AudioBuffer<float>& block, int count)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < count; ++i)
        {
            const double s = block.getSample (channel, i);
            peak = std::max (peak, std::abs (s));
            sumOfSquares += s * s;
        }
    // Counts samples of both channels, not frames, to match the sum: 100 frames at a constant 0.5
    // give a sum of 50 over 200 samples, an RMS of 0.5.
    samples += 2 * count;
}

double Levels::rms() const
{
    // The lower bound of 1 makes the RMS 0 when nothing was added, instead of dividing by zero.
    return std::sqrt (sumOfSquares / std::max (1.0, static_cast<double> (samples)));
}

LoudnessMeter::LoudnessMeter (double sampleRate, Figures figures)
    : state (std::make_unique<State>())
{
    // With integratedOnly the library refuses the range and true peak queries, so figures() leaves
    // those two at their defaults.
    const int modes =
        figures == Figures::all ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I;
    state->meter = ebur128_init (2, static_cast<unsigned long> (std::lround (sampleRate)), modes);
    if (state->meter == nullptr)
        throw std::runtime_error ("the loudness meter cannot be set up");
}

// Defined here, where State is complete, because unique_ptr must be able to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int count)
{
    // The vector is kept between calls, so blocks of the same size allocate only once.
    state->interleaved.resize (static_cast<size_t> (2 * count));
    for (int i = 0; i < count; ++i)
        for (int channel = 0; channel < 2; ++channel)
            state->interleaved[static_cast<size_t> (2 * i + channel)] = block.getSample (channel, i);
    ebur128_add_frames_float (state->meter, state->interleaved.data(), static_cast<size_t> (count));
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;
    double value = 0.0;
    // Silence measures as minus infinity, which isfinite() turns into an empty integratedLufs.
    if (ebur128_loudness_global (state->meter, &value) == EBUR128_SUCCESS && std::isfinite (value))
        f.integratedLufs = value;
    if (ebur128_loudness_range (state->meter, &value) == EBUR128_SUCCESS && std::isfinite (value))
        f.rangeLu = value;

    double peak = 0.0;
    // The higher of the two channels counts, as a linear value: 0.5 becomes about -6.02 dBTP
    // below.
    for (unsigned int channel = 0; channel < 2; ++channel)
        if (ebur128_true_peak (state->meter, channel, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);
    if (peak > 0.0)
        f.truePeakDb = 20.0 * std::log10 (peak);
    return f;
}
} // namespace zarva::render
