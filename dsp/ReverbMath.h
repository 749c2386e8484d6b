#pragma once

// Number helpers shared by every stage of the engine. Their exact rounding is part
// of the sound, so each says which way it rounds.

#include <cmath>

namespace kelvo::dsp
{

// 2 pi as the engine's oscillators and filters use it, in single precision.
inline constexpr float twoPi = 6.28318548f;

// lo below lo, hi above hi, otherwise v (a NaN comes back unchanged).
template <typename T>
constexpr T clamp (T v, T lo, T hi) noexcept
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3), kept in the input's type.
inline float roundHalfAway (float v) noexcept { return std::round (v); }
inline double roundHalfAway (double v) noexcept { return std::round (v); }

// Integer part, toward zero. The value must fit in an int.
inline int truncToInt (float v) noexcept { return static_cast<int> (v); }
inline int truncToInt (double v) noexcept { return static_cast<int> (v); }

// The output saturator: unity gain near zero, never beyond tanh(4.6) / 1.15 in
// magnitude, and 0 for an infinite or NaN value.
inline float softSaturate (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    return std::tanh (1.15f * clamp (x, -4.0f, 4.0f)) / 1.15f;
}

} // namespace kelvo::dsp
