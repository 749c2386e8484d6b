#pragma once

// Parameter IDs, declared once and used everywhere by name.
namespace kelvo::ids
{
inline constexpr const char* dry = "dry";
inline constexpr const char* wet = "wet";
inline constexpr const char* size = "size";
inline constexpr const char* time = "time";
inline constexpr const char* predelay = "predelay";
inline constexpr const char* tone = "tone";
inline constexpr const char* diffusion = "diffusion";
inline constexpr const char* lowcut = "lowcut";
inline constexpr const char* pregain = "pregain";
inline constexpr const char* freeze = "freeze";
inline constexpr const char* mod = "mod";
inline constexpr const char* quality = "quality";

// Registration order, which is also the order hosts list them in.
inline constexpr const char* all[] = { dry,       wet,    size,    time,   predelay, tone,
                                       diffusion, lowcut, pregain, freeze, mod,      quality };

inline constexpr const char* treeType = "PARAMETERS";
} // namespace kelvo::ids
