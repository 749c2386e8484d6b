#include "render/DecayAnalysis.h"

#include <cmath>

namespace zarva::render
{
namespace
{
constexpr double fitStartDb = -5.0;
constexpr double fitEndDb = -25.0;
constexpr double floorWindowShare = 0.1;   // the last tenth of the response, compared with the tenth before it
constexpr double flatFloorDb = 1.5;        // a drop smaller than this between them reads as a noise floor...
constexpr double floorBelowStartDb = 30.0; // ...when it lies this far below the start of the response

// A second-order section (RBJ cookbook, Butterworth Q), transposed direct form II, in double.
class Biquad
{
public:
    static Biquad highPass (double hz, double sampleRate) { return make (hz, sampleRate, true); }
    static Biquad lowPass (double hz, double sampleRate) { return make (hz, sampleRate, false); }

    double process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

private:
    static Biquad make (double hz, double sampleRate, bool high)
    {
        const double w = juce::MathConstants<double>::twoPi * hz / sampleRate;
        const double butterworthQ = 1.0 / std::sqrt (2.0);
        const double alpha = std::sin (w) / (2.0 * butterworthQ);
        const double c = std::cos (w);
        const double a0 = 1.0 + alpha;

        Biquad q;
        q.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        q.b0 = q.b2 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};

// Energy of the response in one octave band, summed over the channels.
std::vector<double> bandEnergy (const juce::AudioBuffer<float>& response, double sampleRate, int firstSample,
                                double centreHz)
{
    const int length = response.getNumSamples() - firstSample;
    std::vector<double> energy (static_cast<size_t> (length), 0.0);

    for (int channel = 0; channel < response.getNumChannels(); ++channel)
    {
        Biquad stages[] = { Biquad::highPass (centreHz / std::sqrt (2.0), sampleRate),
                            Biquad::highPass (centreHz / std::sqrt (2.0), sampleRate),
                            Biquad::lowPass (centreHz * std::sqrt (2.0), sampleRate),
                            Biquad::lowPass (centreHz * std::sqrt (2.0), sampleRate) };
        const float* samples = response.getReadPointer (channel, firstSample);
        for (size_t i = 0; i < energy.size(); ++i)
        {
            double y = samples[i];
            for (auto& stage : stages)
                y = stage.process (y);
            energy[i] += y * y;
        }
    }
    return energy;
}

double meanOf (const std::vector<double>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += v[i];
    return to > from ? sum / static_cast<double> (to - from) : 0.0;
}

// Mean energy of a flat noise floor at the end of the response, or 0 if it is
// still falling there or never rose well above it.
double noiseFloor (const std::vector<double>& energy)
{
    const auto window = static_cast<size_t> (floorWindowShare * static_cast<double> (energy.size()));
    if (window == 0)
        return 0.0;
    const double first = meanOf (energy, 0, window);
    const double before = meanOf (energy, energy.size() - 2 * window, energy.size() - window);
    const double last = meanOf (energy, energy.size() - window, energy.size());
    const bool flat = before < last * std::pow (10.0, flatFloorDb / 10.0);
    const bool belowTheDecay = first > last * std::pow (10.0, floorBelowStartDb / 10.0);
    return last > 0.0 && flat && belowTheDecay ? last : 0.0;
}

std::optional<double> reverberationTime (const std::vector<double>& energy, double sampleRate)
{
    // Schroeder's backward integral, less the noise floor.
    const double floor = noiseFloor (energy);
    std::vector<double> decay (energy.size());
    double remaining = 0.0;
    for (size_t i = energy.size(); i-- > 0;)
        decay[i] = remaining += energy[i] - floor;

    if (decay.empty() || ! (decay[0] > 0.0))
        return std::nullopt;

    std::vector<double> levelDb (decay.size());
    for (size_t i = 0; i < decay.size(); ++i)
        levelDb[i] = 10.0 * std::log10 (juce::jmax (decay[i] / decay[0], 1.0e-30));

    size_t start = 0;
    while (start < levelDb.size() && levelDb[start] > fitStartDb)
        ++start;
    size_t end = start;
    while (end < levelDb.size() && levelDb[end] > fitEndDb)
        ++end;
    // The integral's cut-off bends the curve's last part down: a fit there would measure the cut, not the decay.
    if (end - start < 2 ||
        static_cast<double> (end) > (1.0 - 2.0 * floorWindowShare) * static_cast<double> (levelDb.size()))
        return std::nullopt;

    // Least-squares slope of level over time.
    double sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    for (size_t i = start; i <= end; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double l = levelDb[i];
        sumT += t;
        sumL += l;
        sumTT += t * t;
        sumTL += t * l;
    }
    const auto n = static_cast<double> (end - start + 1);
    const double slopeDbPerSecond = (n * sumTL - sumT * sumL) / (n * sumTT - sumT * sumT);
    if (! (slopeDbPerSecond < 0.0))
        return std::nullopt;
    return -60.0 / slopeDbPerSecond;
}
} // namespace

std::vector<BandDecay> measureDecay (const juce::AudioBuffer<float>& response, double sampleRate, int firstSample)
{
    const juce::ScopedNoDenormals noDenormals; // the band filters ring down towards zero
    std::vector<BandDecay> bands;
    for (const double centreHz : octaveBandsHz)
    {
        BandDecay band { centreHz, std::nullopt };
        const bool belowNyquist = centreHz * std::sqrt (2.0) < 0.45 * sampleRate;
        if (belowNyquist && firstSample < response.getNumSamples())
            band.rt60Seconds = reverberationTime (bandEnergy (response, sampleRate, firstSample, centreHz), sampleRate);
        bands.push_back (band);
    }
    return bands;
}
} // namespace zarva::render
