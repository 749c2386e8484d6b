#pragma once

// The C library's constants for tanhf and the expm1f it calls, as LibmTanh.h (the
// scalar code) and TanhLanes.h (every instruction-set build of the kernels)
// reproduce them. Constants only, so that every kernel build can share them (as
// CellFormat.h; shared inline functions they may not).
//
// Why replicas: each kernel set works the wet path's tanh out on its own lanes, and
// the sound must not depend on which set the processor runs, so every set gives
// tanhf's value bit for bit, with the library's thresholds, constants and order of
// operations. They are those of glibc 2.36 (Debian bookworm) on x86-64, whose tanhf
// and expm1f are the single-precision fdlibm routines; the exhaustive tests compare
// against the library of the machine that runs them.

#include <cstdint>

namespace kelvo::dsp::libm
{

// expm1f: ln 2 in two parts (the high part's low bits zero, so k ln2Hi is exact for
// the k that arise), 1 / ln 2, and the coefficients of its rational approximation
// on the primary range |r| <= 0.5 ln 2.
inline constexpr float ln2Hi = 6.9313812256e-01f;  // 0x3f317180
inline constexpr float ln2Lo = 9.0580006145e-06f;  // 0x3717f7d1
inline constexpr float invLn2 = 1.4426950216e+00f; // 0x3fb8aa3b
inline constexpr float q1 = -3.3333335072e-02f;    // 0xbd088889
inline constexpr float q2 = 1.5873016091e-03f;     // 0x3ad00d01
inline constexpr float q3 = -7.9365076090e-05f;    // 0xb8a670cd
inline constexpr float q4 = 4.0082177293e-06f;     // 0x36867e54
inline constexpr float q5 = -2.0109921195e-07f;    // 0xb457edbb

// expm1f's thresholds, as the bits of |x|.
inline constexpr std::int32_t expm1ReduceAbove = 0x3eb17218;  // 0.5 ln 2: reduced above
inline constexpr std::int32_t expm1NearOneBelow = 0x3f851592; // 1.5 ln 2: k = +-1 below
inline constexpr std::int32_t expm1TinyBelow = 0x33000000;    // 2^-25: x itself below

// tanhf's thresholds, as the bits of |x|.
inline constexpr std::int32_t tanhOneFrom = 0x3f800000;       // 1: 1 - 2 / (expm1 (2|x|) + 2) from here
inline constexpr std::int32_t tanhSaturatedFrom = 0x41b00000; // 22: +-1 from here
inline constexpr std::int32_t tanhTinyBelow = 0x24000000;     // 2^-55: x (1 + x) below

} // namespace kelvo::dsp::libm
