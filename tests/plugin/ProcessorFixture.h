#pragma once

#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>

// The framework's Linux message pump, which its plug-in client also drives by hand.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zarva::test
{
// Dispatches the message thread's pending messages for a while.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// The twelve plain parameter values of a processor, in registration order.
inline std::array<float, 12> plainValues (KelvoVaporaReverbAudioProcessor& p)
{
    std::array<float, 12> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.parameters.getRawParameterValue (kelvo::ids::all[i])->load();
    return values;
}

// Sets a parameter to a plain value the way a host does (normalised, with notification).
inline void setPlain (KelvoVaporaReverbAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A stereo buffer with a deterministic, non-trivial signal.
inline juce::AudioBuffer<float> testSignal (int channels, int samples, float scale = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, scale * std::sin (0.01f * static_cast<float> ((c + 1) * (i + 1))));
    return buffer;
}
} // namespace zarva::test
