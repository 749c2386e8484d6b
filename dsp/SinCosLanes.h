#pragma once

// glibc's sinf and cosf (x86-64; their method since 2.28, checked against 2.36) on N
// lanes, bit for bit, for |x| < 16; the kernels hand any other argument to the library. The library widens x to double,
// takes off the nearest multiple n of pi/2 (n rounded from a truncation of
// x 2^24 2/pi) and evaluates a short sine or cosine polynomial chosen by n. It comes
// in two builds, one with fused multiply-adds, picked when the process starts; they
// agree below 16 and not above (cos 17.278738 is the first to differ), so the lanes
// keep below 16, where this one reproduction, without fusing, serves both. An
// exhaustive test checks the kernels against the library under either build.

#include "dsp/VectorLanes.h"

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

// The lanes whose argument sinOrCos does not cover: |x| >= 16, infinities and NaNs.
template <int N>
inline typename Vec<N>::I outsideSinCos (typename Vec<N>::F x) noexcept
{
    return (bitCast<typename Vec<N>::I> (x) & 0x7fffffff) >= 0x41800000;
}

// sin x with quadrantOffset 0, cos x (the sine a quadrant on) with 1.
template <int N, int quadrantOffset>
inline typename Vec<N>::F sinOrCos (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    using U = typename Vec<N>::U;
    using D = typename Vec<N>::D;

    const I tiny = (bitCast<I> (x) & 0x7fffffff) < 0x39800000; // |x| < 2^-12
    // Lanes outside work on 0 instead, and their result is replaced.
    const D xd = convert<D> (select (outsideSinCos<N> (x), F {}, x));

    const D r = xd * 0x1.45f306dc9c883p+23; // 2^24 2/pi
    const I n = (convert<I> (r) + 0x800000) >> 24;
    const D xr = xd - convert<D> (n) * 0x1.921fb54442d18p0;
    const D x2 = xr * xr;

    // The library's sine polynomial, x + x^3 s1 + x^7 (s2 + x^2 s3), and its cosine,
    // (1 + x^2 c1) + x^4 c2 + x^6 (c3 + x^2 c4), each in its order. Odd quadrants take
    // the cosine; a vector whose lanes all lie in quadrants of one kind works out one.
    const auto sine = [xr, x2]
    {
        const D x3 = xr * x2;
        const D s1 = 0x1.1107605230bc4p-7 + x2 * -0x1.994eb3774cf24p-13;
        const D x7 = x3 * x2;
        const D s = xr + x3 * -0x1.555545995a603p-3;
        return convert<F> (s + x7 * s1);
    };
    const auto cosine = [x2]
    {
        const D x4 = x2 * x2;
        const D c2 = -0x1.6c087e89a359dp-10 + x2 * 0x1.99343027bf8c3p-16;
        const D c1 = 1.0 + x2 * -0x1.ffffffd0c621cp-2;
        const D x6 = x4 * x2;
        const D c = c1 + x4 * 0x1.55553e1068f19p-5;
        return convert<F> (c + x6 * c2);
    };
    const I q = n + quadrantOffset;
    const I odd = (q & 1) != 0;
    F y;
    if (! anyLane (odd))
        y = sine();
    else if (! anyLane (~odd))
        y = cosine();
    else
        y = select (odd, cosine(), sine());

    // In quadrants 2 and 3 the library negates the reduced argument of the sine and
    // every coefficient of the cosine; each operation then gives the exact negative
    // of its value here, so the result is this one negated.
    const F signedY = bitCast<F> (bitCast<U> (y) ^ (bitCast<U> (q & 2) << 30));
    if constexpr (quadrantOffset == 0)
        return select (tiny, x, signedY); // keeps the sign of zero
    else
        return select (tiny, splat<F> (1.0f), signedY);
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
