/*
 * Gives each parameter ID a compile-time name by looking it up in the parameter table through a
 * pointer to its settings field. The ID strings are therefore written in the table alone, and a
 * field that is renamed or removed there stops the build here.
 */
#pragma once

// Parameter IDs by name, taken from the parameter table (dsp/ParameterTable.h).

#include "dsp/ParameterTable.h"

namespace kelvo::ids
{
using dsp::ReverbSettings;

inline constexpr const char* dry = dsp::parameterFor (&ReverbSettings::dry).id;
inline constexpr const char* wet = dsp::parameterFor (&ReverbSettings::wet).id;
inline constexpr const char* size = dsp::parameterFor (&ReverbSettings::size).id;
// Shown on the panel as DECAY; the ID follows the settings field, not the caption.
inline constexpr const char* time = dsp::parameterFor (&ReverbSettings::time).id;
inline constexpr const char* predelay = dsp::parameterFor (&ReverbSettings::predelay).id;
inline constexpr const char* tone = dsp::parameterFor (&ReverbSettings::tone).id;
inline constexpr const char* diffusion = dsp::parameterFor (&ReverbSettings::diffusion).id;
inline constexpr const char* lowcut = dsp::parameterFor (&ReverbSettings::lowcut).id;
// The knob captioned GAIN on the panel.
inline constexpr const char* pregain = dsp::parameterFor (&ReverbSettings::pregain).id;
inline constexpr const char* freeze = dsp::parameterFor (&ReverbSettings::freeze).id;
// The knob captioned MODULATION on the panel.
inline constexpr const char* mod = dsp::parameterFor (&ReverbSettings::mod).id;
inline constexpr const char* quality = dsp::parameterFor (&ReverbSettings::quality).id;

// Registration order, which is also the order hosts list them in.
inline constexpr const char* all[] = { dry,       wet,    size,    time,   predelay, tone,
                                       diffusion, lowcut, pregain, freeze, mod,      quality };

inline constexpr const char* treeType = "PARAMETERS";
} // namespace kelvo::ids
