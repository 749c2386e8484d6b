#include "render/Resampler.h"

#include <cmath>
#include <vector>

namespace zarva::render
{
namespace
{
constexpr int zeroCrossings = 24;      // kernel half-width, in periods of the cut-off
constexpr int tableStepsPerUnit = 512; // kernel table resolution per input sample at full bandwidth
constexpr double passband = 0.95;      // cut-off as a share of the lower Nyquist limit
constexpr double kaiserBeta = 9.0;     // about 90 dB of stop-band rejection

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The low-pass kernel over distances 0 .. zeroCrossings (in periods of the cut-off).
std::vector<double> kernelTable()
{
    std::vector<double> table (static_cast<size_t> (zeroCrossings * tableStepsPerUnit + 2), 0.0);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const double x = static_cast<double> (i) / tableStepsPerUnit;
        if (x >= zeroCrossings)
            break;
        const double sinc =
            i == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
        const double r = x / zeroCrossings;
        table[i] = sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (kaiserBeta);
    }
    return table;
}
} // namespace

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate)
{
    const double step = fromRate / toRate;                                // input samples per output sample
    const double cutoff = passband * juce::jmin (1.0, toRate / fromRate); // share of the input Nyquist limit
    const double halfWidth = zeroCrossings / cutoff;                      // in input samples
    const auto table = kernelTable();
    const int inLength = input.getNumSamples();
    const auto outLength = static_cast<int> (std::llround (inLength / step));

    juce::AudioBuffer<float> output (input.getNumChannels(), outLength);
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const float* in = input.getReadPointer (channel);
        float* out = output.getWritePointer (channel);
        for (int n = 0; n < outLength; ++n)
        {
            const double centre = n * step;
            const int first = juce::jmax (0, static_cast<int> (std::ceil (centre - halfWidth)));
            const int last = juce::jmin (inLength - 1, static_cast<int> (std::floor (centre + halfWidth)));
            double sum = 0.0;
            for (int k = first; k <= last; ++k)
            {
                const double position = std::abs (centre - k) * cutoff * tableStepsPerUnit;
                const auto index = static_cast<size_t> (position);
                const double fraction = position - static_cast<double> (index);
                const double weight = table[index] + fraction * (table[index + 1] - table[index]);
                sum += weight * in[k];
            }
            out[n] = static_cast<float> (cutoff * sum);
        }
    }
    return output;
}
} // namespace zarva::render
