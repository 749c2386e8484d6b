// Feeds arbitrary bytes to setStateInformation and checks that every parameter
// still holds a value inside its range and on its interval.
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// Members are built in order and destroyed in reverse, so the JUCE initialiser must stay first to
// outlive the processor.
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    KelvoVaporaReverbAudioProcessor processor;
};

Fixture& fixture()
{
    // Built on the first input and kept for the whole run, so each input is applied on top of the
    // state left by earlier ones.
    static Fixture f;
    return f;
}

bool onInterval (float value, const juce::NormalisableRange<float>& range)
{
    if (range.interval <= 0.0f)
        return true;
    // Distance from the start in steps: with start 0 and interval 0.5, 1.25 gives 2.5 steps, half
    // a step off, and fails. The tolerance of a thousandth of a step absorbs float rounding.
    const double steps = (static_cast<double> (value) - range.start) / range.interval;
    return std::abs (steps - std::round (steps)) < 1.0e-3;
}

void checkParameters (KelvoVaporaReverbAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        // The cast is unchecked, so every parameter the processor registers must be a
        // RangedAudioParameter.
        auto* param = static_cast<juce::RangedAudioParameter*> (p);
        const auto& range = param->getNormalisableRange();
        const float value = processor.parameters.getRawParameterValue (param->getParameterID())->load();
        // The finite test is needed because NaN compares false with both limits and would pass
        // them.
        if (! std::isfinite (value) || value < range.start || value > range.end || ! onInterval (value, range))
        {
            std::fprintf (stderr, "parameter %s holds %g, outside [%g, %g] step %g\n",
                          param->getParameterID().toRawUTF8(), static_cast<double> (value),
                          static_cast<double> (range.start), static_cast<double> (range.end),
                          static_cast<double> (range.interval));
            std::abort();
        }
    }
}
} // namespace

// The fuzzer's entry point, declared first for the missing-prototype warning.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fixture().processor;
    processor.setStateInformation (data, static_cast<int> (size));
    checkParameters (processor);
    return 0;
}
