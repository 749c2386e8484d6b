#pragma once

// libmTanh on N floats at once, without a branch per lane: every lane works out each
// of the scalar version's cases with the same operations in the same order, and a
// mask per case picks its result. A vector whose lanes all lie below 7 in magnitude
// (nearly every vector of audio) takes a shorter path that leaves out the cases
// that cannot arise there. The lanes therefore give the scalar value bit for bit,
// which an exhaustive test checks against the C library for every width built.
//
// Written with the compiler's vector types, so one source serves every width; the
// file that includes it decides the instruction set. Only for x86-64 with glibc,
// like the scalar version it mirrors.

#include "dsp/LibmConstants.h"
#include "dsp/VectorLanes.h"

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

// y times 2^k, by adding k to its exponent field.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F addToExponent (typename Vec<N>::F y, typename Vec<N>::I k) noexcept
{
    using U = typename Vec<N>::U;
    return bitCast<typename Vec<N>::F> (bitCast<U> (y) + (bitCast<U> (k) << 23));
}

// What expm1 works out once its argument is reduced to x = k ln2 + xr, with c the
// rounding error of xr: the correction e, and the results of the cases every caller
// has, each right for the lanes whose k it belongs to.
template <int N>
struct Expm1Cases
{
    typename Vec<N>::F e, whenZero, whenMinusOne, whenOutside, whenBelow23;
};

template <int N>
[[gnu::always_inline]] inline Expm1Cases<N> expm1Cases (typename Vec<N>::F xr, typename Vec<N>::F c,
                                                        typename Vec<N>::I k) noexcept
{
    using F = typename Vec<N>::F;
    namespace C = libm;
    const F one = splat<F> (1.0f);
    const F half = splat<F> (0.5f);

    // xr is in the primary range.
    const F hfx = xr * half;
    const F hxs = xr * hfx;
    const F r1 = one + hxs * (C::q1 + hxs * (C::q2 + hxs * (C::q3 + hxs * (C::q4 + hxs * C::q5))));
    const F t3 = splat<F> (3.0f) - r1 * hfx;
    const F e0 = hxs * ((r1 - t3) / (splat<F> (6.0f) - xr * t3));

    Expm1Cases<N> cases;
    cases.whenZero = xr - (xr * e0 - hxs);
    F e = xr * (e0 - c) - c;
    e -= hxs;
    cases.e = e;
    cases.whenMinusOne = half * (xr - e) - half;
    const F twoToMinusK = bitCast<F> ((0x7f - k) << 23);
    cases.whenOutside = addToExponent<N> (one - (e - xr), k) - one;
    cases.whenBelow23 = addToExponent<N> ((one - twoToMinusK) - (e - xr), k);
    return cases;
}

// expm1 for the arguments tanh hands it (-2 < x < 0 and 2 <= x < 44): the scalar
// expm1ForTanh, every branch taken in every lane.
template <int N>
inline typename Vec<N>::F expm1ForTanh (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    namespace C = libm;
    const F ln2Hi = splat<F> (C::ln2Hi);
    const F ln2Lo = splat<F> (C::ln2Lo);
    const F one = splat<F> (1.0f);
    const F half = splat<F> (0.5f);

    const I hx = bitCast<I> (x) & 0x7fffffff;
    const I negative = x < 0.0f;
    const I reduced = hx > C::expm1ReduceAbove;
    const I nearOne = hx < C::expm1NearOneBelow;
    const I tiny = hx < C::expm1TinyBelow;

    // Argument reduction, both ways, then the one each lane takes.
    const F hiNear = select (negative, x + ln2Hi, x - ln2Hi);
    const F loNear = select (negative, -ln2Lo, ln2Lo);
    const I kNear = select (negative, I {} - 1, I {} + 1);

    const I kFar = convert<I> (C::invLn2 * x + select (negative, -half, half));
    const F t = convert<F> (kFar);
    const F hiFar = x - t * ln2Hi;
    const F loFar = t * ln2Lo;

    const F hi = select (nearOne, hiNear, hiFar);
    const F lo = select (nearOne, loNear, loFar);
    const F xr = select (reduced, hi - lo, x);
    const F c = select (reduced, (hi - xr) - lo, F {});
    const I k = reduced & select (nearOne, kNear, kFar);

    const auto cases = expm1Cases<N> (xr, c, k);
    const F e = cases.e;
    const F whenOne = select (xr < -0.25f, splat<F> (-2.0f) * (e - (xr + half)), one + splat<F> (2.0f) * (xr - e));
    F y = xr - (e + bitCast<F> ((0x7f - k) << 23));
    y += one;
    const F whenAbove23 = addToExponent<N> (y, k);

    F r = select (k < 23, cases.whenBelow23, whenAbove23);
    r = select ((k <= -2) | (k > 56), cases.whenOutside, r);
    r = select (k == 1, whenOne, r);
    r = select (k == -1, cases.whenMinusOne, r);
    r = select (k == 0, cases.whenZero, r);
    return select (tiny & ~reduced, x, r);
}

// The same for the arguments tanh hands it when |x| < 7, where fewer of the cases
// arise: the argument lies in (-2, 0] or [2, 14), so k is -3 to 0 or 3 to 20 (never
// 1, never 23 or more), and a reduction near one happens only on the negative side. Each lane
// takes the same operations as in expm1ForTanh, so gives the same bits.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F expm1WithinBound (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    namespace C = libm;
    const F ln2Hi = splat<F> (C::ln2Hi);
    const F ln2Lo = splat<F> (C::ln2Lo);
    const F half = splat<F> (0.5f);

    const I bits = bitCast<I> (x);
    const I hx = bits & 0x7fffffff;
    const I reduced = hx > C::expm1ReduceAbove;
    const I nearOne = hx < C::expm1NearOneBelow; // negative where it matters
    const I tiny = hx < C::expm1TinyBelow;

    // +-0.5 with the sign of x: -0 takes -0.5, but is never reduced.
    const F signedHalf = bitCast<F> (bitCast<I> (half) | (bits & static_cast<std::int32_t> (0x80000000u)));
    const I kFar = convert<I> (C::invLn2 * x + signedHalf);
    const F t = convert<F> (kFar);
    const F hiFar = x - t * ln2Hi;
    const F loFar = t * ln2Lo;

    const F hi = select (nearOne, x + ln2Hi, hiFar);
    const F lo = select (nearOne, -ln2Lo, loFar);
    const F xr = select (reduced, hi - lo, x);
    const F c = select (reduced, (hi - xr) - lo, F {});
    const I k = reduced & select (nearOne, I {} - 1, kFar);

    const auto cases = expm1Cases<N> (xr, c, k);
    F r = select (k <= -2, cases.whenOutside, cases.whenBelow23);
    r = select (k == -1, cases.whenMinusOne, r);
    r = select (k == 0, cases.whenZero, r);
    return select (tiny & ~reduced, x, r);
}

// tanh for 0 <= |x| < 7, as tanhAnywhere gives it there.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F tanhWithinBound (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;

    const I bits = bitCast<I> (x);
    const I ix = bits & 0x7fffffff;
    const I tiny = ix < libm::tanhTinyBelow; // zeros too
    const I big = ix >= libm::tanhOneFrom;

    const F a = bitCast<F> (ix);
    const F t = expm1WithinBound<N> (select (big, 2.0f * a, -2.0f * a));
    const F q = select (big, F {} + 2.0f, -t) / (t + 2.0f);
    const F z = select (big, 1.0f - q, q);
    const F signed_ = bitCast<F> (bitCast<I> (z) ^ (bits & static_cast<std::int32_t> (0x80000000u)));
    return select (tiny, x * (1.0f + x), signed_);
}

// Below this magnitude (7) tanhWithinBound serves.
inline constexpr std::int32_t tanhBoundBits = 0x40e00000;

template <int N>
inline typename Vec<N>::F tanhAnywhere (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;

    const I bits = bitCast<I> (x);
    const I ix = bits & 0x7fffffff;
    const I signBit = bits & static_cast<std::int32_t> (0x80000000u);

    const I saturated = ix >= libm::tanhSaturatedFrom; // infinities and NaNs too
    const I tiny = ix < libm::tanhTinyBelow;           // zeros too
    const I big = ix >= libm::tanhOneFrom;

    // Lanes outside 2^-55 <= |x| < 22 work on 1 instead, and their result is replaced.
    const F a = select (saturated | tiny, F {} + 1.0f, bitCast<F> (ix));
    const F t = expm1ForTanh<N> (select (big, 2.0f * a, -2.0f * a));
    const F q = select (big, F {} + 2.0f, -t) / (t + 2.0f);
    F z = select (big, 1.0f - q, q);
    z = select (saturated, F {} + 1.0f, z);

    const F signed_ = bitCast<F> (bitCast<I> (z) ^ signBit);
    // An infinity gives +-1 (1 / x +- 1); a NaN comes back quiet, as the division makes it.
    const F nan = bitCast<F> (bits | 0x00400000);
    const I isNan = ix > 0x7f800000;
    F r = select (tiny, x * (1.0f + x), signed_);
    r = select (isNan, nan, r);
    return r;
}

// The vector's own path where every lane lies within the bound (the usual case for
// audio), the one for every case otherwise.
template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F tanh (typename Vec<N>::F x) noexcept
{
    const auto ix = bitCast<typename Vec<N>::I> (x) & 0x7fffffff;
    return anyLane (ix >= tanhBoundBits) ? tanhAnywhere<N> (x) : tanhWithinBound<N> (x);
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
