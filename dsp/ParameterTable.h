#pragma once

// Every parameter once: what the host sees (name, range with its step and curve,
// default, unit) and what the engine accepts (the clamp its updateSettings applies).
// The processor's layout, the engine's clamps and the test of the state corpus
// script read this table; the engine's defaults are checked against it below.

#include "dsp/QualityModes.h"
#include "dsp/VaporaReverb.h"

namespace kelvo::dsp
{

enum class ParameterKind
{
    continuous,
    toggle, // off 0, on 1
    choice  // the index of a quality mode
};

struct ParameterSpec
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float start, end, interval, skew; // the host's range
    float defaultValue;
    const char* label;
    float engineLow, engineHigh; // what the engine clamps the value to
    float ReverbSettings::*field;
};

// In registration order, which is also the order hosts list them in.
inline constexpr ParameterSpec parameterTable[] = {
    // Dry and wet: the engine takes up to 2, headroom beyond the knob's end for automation.
    { "dry", "Dry", ParameterKind::continuous, 0.0f, 1.5f, 0.001f, 1.0f, 1.0f, "", 0.0f, 2.0f, &ReverbSettings::dry },
    { "wet", "Wet", ParameterKind::continuous, 0.0f, 1.5f, 0.001f, 1.0f, 0.35f, "", 0.0f, 2.0f, &ReverbSettings::wet },
    { "size", "Size / Time", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 1.0f, 0.75f, "", 0.0f, 1.0f,
      &ReverbSettings::size },
    // Decay: the knob reaches 0.999, but a tank feedback above 0.9 would ring for
    // ever; only freeze holds the tail (at 0.999).
    { "time", "Decay", ParameterKind::continuous, 0.0f, 0.999f, 0.001f, 1.0f, 0.75f, "", 0.0f, 0.9f,
      &ReverbSettings::time },
    // Predelay: skew 2, so the long end gets the finer control.
    { "predelay", "Predelay", ParameterKind::continuous, 0.0f, 250.0f, 0.1f, 2.0f, 0.0f, "ms", 0.0f, 250.0f,
      &ReverbSettings::predelay },
    // Tone: the engine clamps 1 - tone (its darkness) to 0 to 1.
    { "tone", "Tone", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 1.0f, 0.45f, "", 0.0f, 1.0f,
      &ReverbSettings::tone },
    { "diffusion", "Diffusion", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 1.0f, 0.7f, "", 0.0f, 1.0f,
      &ReverbSettings::diffusion },
    // Lowcut: skew 0.35, so the low end gets the finer control.
    { "lowcut", "Lowcut", ParameterKind::continuous, 20.0f, 1000.0f, 0.1f, 0.35f, 80.0f, "Hz", 20.0f, 1000.0f,
      &ReverbSettings::lowcut },
    { "pregain", "Pregain", ParameterKind::continuous, 0.0f, 4.0f, 0.001f, 1.0f, 0.2f, "", 0.0f, 4.0f,
      &ReverbSettings::pregain },
    // Freeze: on above 0.5.
    { "freeze", "Freeze", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", 0.0f, 1.0f,
      &ReverbSettings::freeze },
    { "mod", "Mod", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, "", 0.0f, 1.0f, &ReverbSettings::mod },
    // Quality: the index of a mode in QualityModes.h, rounded halves away from zero.
    { "quality", "Quality", ParameterKind::choice, 0.0f, static_cast<float> (qualityModeCount - 1), 1.0f, 1.0f, 1.0f,
      "", 0.0f, static_cast<float> (qualityModeCount - 1), &ReverbSettings::quality },
};
inline constexpr int parameterCount = static_cast<int> (sizeof (parameterTable) / sizeof (parameterTable[0]));

// The row of a parameter by its field in ReverbSettings.
constexpr const ParameterSpec& parameterFor (float ReverbSettings::*field)
{
    for (const auto& p : parameterTable)
        if (p.field == field)
            return p;
    return parameterTable[0];
}

constexpr bool defaultsMatchTheTable()
{
    constexpr ReverbSettings defaults {};
    for (const auto& p : parameterTable)
        if (defaults.*(p.field) < p.defaultValue || defaults.*(p.field) > p.defaultValue)
            return false;
    return true;
}
static_assert (defaultsMatchTheTable(), "ReverbSettings' initialisers are the parameter defaults");

// The engine starts from the defaults as they are, so no clamp may move them.
constexpr bool defaultsNeedNoClamp()
{
    for (const auto& p : parameterTable)
        if (p.defaultValue < p.engineLow || p.defaultValue > p.engineHigh)
            return false;
    return true;
}
static_assert (defaultsNeedNoClamp(), "every default lies in the range the engine clamps to");
static_assert (parameterCount == 12);

} // namespace kelvo::dsp
