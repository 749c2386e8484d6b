#pragma once

// Single-precision tanh, bit for bit the value glibc's tanhf returns, but inline so
// the compiler can schedule several of them side by side. glibc (x86-64) computes
// tanh as 1 - 2 / (expm1(2|x|) + 2) for |x| >= 1 and -t / (t + 2) with
// t = expm1(-2|x|) below; both are reproduced here with the library's thresholds,
// constants (LibmConstants.h, which also says why and which release) and order of
// operations. An exhaustive test over all 2^32 inputs checks the equality against
// the library on the machine that runs it.
//
// Any other C library keeps its own tanhf: equality is only claimed for glibc.

#include "dsp/LibmConstants.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvo::dsp
{

namespace libm_detail
{
inline std::uint32_t bitsOf (float v) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

inline float fromBits (std::uint32_t b) noexcept
{
    float v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}

// glibc's expm1f for the arguments tanh hands it: -2 < x < 0 and 2 <= x < 44.
// The branches for |x| below 2^-25 and for the reduction with k of 0, -1, -2 or
// -3 (negative side), 3 to 64 (positive side) are those of the library.
inline float expm1ForTanh (float x) noexcept
{
    using namespace libm;
    const auto hx = static_cast<std::int32_t> (bitsOf (x) & 0x7fffffffu);
    const bool negative = x < 0.0f;

    // Argument reduction: x = k ln2 + (hi - lo), with c the rounding error of hi - lo.
    float c = 0.0f;
    int k = 0;
    if (hx > expm1ReduceAbove)
    {
        float hi, lo;
        if (hx < expm1NearOneBelow)
        {
            hi = negative ? x + ln2Hi : x - ln2Hi;
            lo = negative ? -ln2Lo : ln2Lo;
            k = negative ? -1 : 1;
        }
        else
        {
            k = static_cast<int> (invLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = static_cast<float> (k);
            hi = x - t * ln2Hi;
            lo = t * ln2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    }
    else if (hx < expm1TinyBelow)
    {
        return x;
    }

    // x is now in the primary range.
    const float hfx = x * 0.5f;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);

    e = x * (e - c) - c;
    e -= hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    if (k == 1)
        return x < -0.25f ? -2.0f * (e - (x + 0.5f)) : 1.0f + 2.0f * (x - e);

    const auto addToExponent = [k] (float y) { return fromBits (bitsOf (y) + (static_cast<std::uint32_t> (k) << 23)); };
    if (k <= -2 || k > 56)
        return addToExponent (1.0f - (e - x)) - 1.0f;
    if (k < 23)
    {
        const float oneMinus = fromBits (0x3f800000u - (0x1000000u >> k)); // 1 - 2^-k
        return addToExponent (oneMinus - (e - x));
    }
    const float twoToMinusK = fromBits (static_cast<std::uint32_t> (0x7f - k) << 23);
    float y = x - (e + twoToMinusK);
    y += 1.0f;
    return addToExponent (y);
}
} // namespace libm_detail

inline float libmTanh (float x) noexcept
{
#if defined(__GLIBC__) && defined(__x86_64__)
    using namespace libm_detail;
    using namespace libm;
    const std::uint32_t jx = bitsOf (x);
    const auto ix = static_cast<std::int32_t> (jx & 0x7fffffffu);
    const bool negative = (jx >> 31) != 0;

    if (ix >= 0x7f800000) // infinity or NaN
        return negative ? 1.0f / x - 1.0f : 1.0f / x + 1.0f;

    float z;
    if (ix < tanhSaturatedFrom)
    {
        if (ix == 0)
            return x; // keeps the sign of zero
        if (ix < tanhTinyBelow)
            return x * (1.0f + x);
        if (ix >= tanhOneFrom) // |x| >= 1
        {
            const float t = expm1ForTanh (2.0f * std::fabs (x));
            z = 1.0f - 2.0f / (t + 2.0f);
        }
        else
        {
            const float t = expm1ForTanh (-2.0f * std::fabs (x));
            z = -t / (t + 2.0f);
        }
    }
    else
    {
        z = 1.0f;
    }
    return negative ? -z : z;
#else
    return std::tanh (x);
#endif
}

} // namespace kelvo::dsp
