#pragma once

// Number helpers shared by every stage of the engine. Their exact rounding is part
// of the sound, so each says which way it rounds.

#include "dsp/LibmTanh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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
// The float version is the library's roundf, bit for bit (sign of zero and NaN
// included), without the call: below 2^23 the fraction v - trunc(v) is exact.
inline float roundHalfAway (float v) noexcept
{
    if (! (std::fabs (v) < 8388608.0f))
        return std::isnan (v) ? v + v : v; // whole already; a NaN comes back quiet
    const float t = static_cast<float> (static_cast<int> (v));
    const float r = std::fabs (v - t) >= 0.5f ? t + std::copysign (1.0f, v) : t;
    return std::copysign (r, v);
}
inline double roundHalfAway (double v) noexcept
{
    return std::round (v);
}

// Integer part, toward zero. The value must fit in an int.
inline int truncToInt (float v) noexcept
{
    return static_cast<int> (v);
}
inline int truncToInt (double v) noexcept
{
    return static_cast<int> (v);
}

// a blended toward b by f, as a + (b - a) f.
inline float blend (float a, float b, float f) noexcept
{
    return a + (b - a) * f;
}

// The value at a fractional position: read (k) and read (k + 1) at its whole part
// k, blended by its fraction.
template <typename Read>
inline float interpolateAt (float position, Read read)
{
    const int i = truncToInt (position);
    return blend (read (i), read (i + 1), position - static_cast<float> (i));
}

// One frame of an oscillator: the phase advances by a single-precision addition and
// wraps below 1.
inline float nextPhase (float phase, float increment) noexcept
{
    const float p = phase + increment;
    return p >= 1.0f ? p - 1.0f : p;
}

// A stretch of alike steps of nextPhase: while a phase of at least FLT_MIN stays
// below the next power of two (and below 1), the floats are evenly spaced, so every
// rounded sum lands the same whole number of spacings further on, unless the
// increment ends in exactly half a spacing (a tie, rounded to even). How many of the
// next most steps from phase are alike that way (0 where the next one wraps, ties or
// leaves its power of two), and how far each moves the phase's bits.
struct AlikeSteps
{
    int count = 0;
    std::uint32_t bitsPerStep = 0;
};

inline AlikeSteps alikeSteps (float phase, float increment, int most) noexcept
{
    constexpr std::uint32_t binadeStep = 0x00800000u; // one in the exponent field
    if (! (phase >= 1.17549435e-38f && phase < 1.0f && increment >= 1.17549435e-38f && increment < 1.0f))
        return {};

    const std::uint32_t bits = libm_detail::bitsOf (phase);
    const std::uint32_t binadeEnd = (bits & ~(binadeStep - 1)) + binadeStep;
    const double spacing = std::ldexp (1.0, static_cast<int> (bits >> 23) - 150);
    const double spacings = static_cast<double> (increment) / spacing; // exact: a power of two apart
    const double whole = std::floor (spacings);
    if (! std::islessgreater (spacings - whole, 0.5))
        return {};

    const double stepBits = spacings - whole > 0.5 ? whole + 1.0 : whole;
    if (stepBits < 1.0)
        return { most, 0 }; // the phase stands still
    // Not even one step stays in the power of two when the step outgrows the room
    // left in it (it may outgrow any integer, too).
    const double room = static_cast<double> (binadeEnd - 1u - bits);
    const double steps = std::min (static_cast<double> (most), std::floor (room / stepBits));
    if (steps < 1.0)
        return {};
    return { static_cast<int> (steps), static_cast<std::uint32_t> (stepBits) };
}

// The phase after count frames of nextPhase, without a step per frame where the
// steps are alike; the frames that leave such a stretch, wrap, or tie take the plain
// step.
inline float advancePhase (float phase, float increment, int count) noexcept
{
    while (count > 0)
    {
        const auto alike = alikeSteps (phase, increment, count);
        phase = libm_detail::fromBits (libm_detail::bitsOf (phase) +
                                       alike.bitsPerStep * static_cast<std::uint32_t> (alike.count));
        count -= alike.count;
        if (count == 0)
            break;
        phase = nextPhase (phase, increment);
        --count;
    }
    return phase;
}

// The phases after each of count frames of nextPhase, in order, the same way: a
// stretch of alike steps is filled without a chain of additions. Returns the last.
inline float fillPhases (float phase, float increment, float* phases, int count) noexcept
{
    int i = 0;
    while (i < count)
    {
        const auto alike = alikeSteps (phase, increment, count - i);
        const std::uint32_t bits = libm_detail::bitsOf (phase);
        for (int k = 1; k <= alike.count; ++k)
            phases[i + k - 1] = libm_detail::fromBits (bits + alike.bitsPerStep * static_cast<std::uint32_t> (k));
        if (alike.count > 0)
        {
            i += alike.count;
            phase = phases[i - 1];
            if (i == count)
                break;
        }
        phase = nextPhase (phase, increment);
        phases[i++] = phase;
    }
    return phase;
}

// The output saturator: unity gain near zero, never beyond tanh(4.6) / 1.15 in
// magnitude, and 0 for an infinite or NaN value.
inline float softSaturate (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    return libmTanh (1.15f * clamp (x, -4.0f, 4.0f)) / 1.15f;
}

// A wet-path value that overflowed to infinity (or came in non-finite) goes on as 0,
// so that no filter or delay state ever holds a non-finite value.
inline float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}

// Runs a recursion of two values over count frames: step (state, i, guard) returns the state after
// frame i, each new value passed through guard, which turns a value that overflowed
// into 0. The guard would lengthen every step, so the frames first run without it:
// a value that is not finite makes every later one so, so a finite last state means
// it never acted. Otherwise the frames run again from start, guarded.
using StatePair = std::array<float, 2>;

template <typename Step>
StatePair runGuardedRecursion (const StatePair& start, int count, Step step)
{
    auto state = start;
    for (int i = 0; i < count; ++i)
        state = step (state, i, [] (float v) { return v; });
    if (std::all_of (state.begin(), state.end(), [] (float v) { return std::isfinite (v); }))
        return state;

    state = start;
    for (int i = 0; i < count; ++i)
        state = step (state, i, [] (float v) { return finiteOrZero (v); });
    return state;
}

} // namespace kelvo::dsp
