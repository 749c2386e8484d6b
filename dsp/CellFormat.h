#pragma once

// The delay memory's cell: a signed 16-bit integer n standing for n / 4096 (12
// fractional bits). A value is stored scaled, clipped to 16 bits and truncated
// toward zero, a NaN as 0. Constants only, so that every instruction-set build of
// the kernels can share them (shared inline functions they may not).

namespace kelvo::dsp::cell
{
inline constexpr float scale = 4096.0f;     // 12 fractional bits
inline constexpr float step = 1.0f / scale; // exactly 2^-12
inline constexpr float lowest = -32768.0f;  // the 16-bit range, as scaled values
inline constexpr float highest = 32767.0f;
} // namespace kelvo::dsp::cell
