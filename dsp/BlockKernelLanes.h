#pragma once

// The kernels on N lanes, for a file compiled for one instruction set to instantiate
// (see VectorLanes.h). Nothing here calls an inline helper shared with other files,
// which a copy built for another instruction set could replace at link time; a short
// tail is padded to a whole vector instead.

#include "dsp/BlockKernels.h"
#include "dsp/CassetteLanes.h"
#include "dsp/CellFormat.h"
#include "dsp/SinCosLanes.h"
#include "dsp/TanhLanes.h"

#include <algorithm>
#include <cstring>
#include <math.h>

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

// Nearest whole number, halves away from zero: the scalar roundHalfAway, lane by lane.
template <int N>
inline typename Vec<N>::F roundHalfAway (typename Vec<N>::F v) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;

    const I bits = bitCast<I> (v);
    const I signBit = bits & static_cast<std::int32_t> (0x80000000u);
    const I small = bitCast<F> (bits & 0x7fffffff) < 8388608.0f; // false for a NaN

    const F vs = select (small, v, F {});
    const F t = convert<F> (convert<I> (vs));
    const F away = t + bitCast<F> (bitCast<I> (F {} + 1.0f) | signBit);
    const F diff = vs - t;
    const F r = select (bitCast<F> (bitCast<I> (diff) & 0x7fffffff) >= 0.5f, away, t);
    const F rounded = bitCast<F> ((bitCast<I> (r) & 0x7fffffff) | signBit);

    // Already whole at 2^23 and beyond; a NaN comes back quiet.
    return select (small, rounded, select (v != v, v + v, v));
}

template <int N>
inline typename Vec<N>::I isFinite (typename Vec<N>::F v) noexcept
{
    return (bitCast<typename Vec<N>::I> (v) & 0x7fffffff) < 0x7f800000;
}

template <int N>
inline typename Vec<N>::F finiteOrZero (typename Vec<N>::F v) noexcept
{
    return select (isFinite<N> (v), v, typename Vec<N>::F {});
}

template <int N>
[[gnu::always_inline]] inline typename Vec<N>::F softSaturate (typename Vec<N>::F x) noexcept
{
    using F = typename Vec<N>::F;
    // Clamped, 1.15 c lies within tanh's bound; a NaN, whose result is replaced, works on 0.
    const auto finite = isFinite<N> (x);
    const F c = select (finite, select (x < -4.0f, F {} - 4.0f, select (x > 4.0f, F {} + 4.0f, x)), F {});
    return select (finite, tanhWithinBound<N> (1.15f * c) / 1.15f, F {});
}

template <int N>
inline typename Vec<N>::F driveAndQuantise (typename Vec<N>::F x, kernels::DriveShape s) noexcept
{
    const auto y = tanh<N> (s.drive * x) / s.makeDown;
    return finiteOrZero<N> (roundHalfAway<N> (y * s.steps) / s.steps);
}

// driveAndQuantise's output is a whole number of steps, so tanh is only needed to
// the nearest half step. A quick estimate of t = tanh (drive x) / makeDown * steps
// (tanh as 1 - 2 / (e^2|x| + 1), with 2^z by a polynomial) lies within 1/256 of the t
// the exact path works out, for shapes of at most 8192 steps per unit of output (an
// exhaustive test over every float checks the quality modes' shapes). Where the
// estimate lies further than that from a half step, both round to the same number
// of steps, and the output is that number with the input's sign (the exact path is
// odd). Lanes closer to a half step, and NaNs, take the exact path.
inline constexpr float driveEstimateMargin = 1.0f / 256.0f;
inline constexpr float driveEstimateMostSteps = 8192.0f;

template <int N>
inline typename Vec<N>::F quickDriveAndQuantise (typename Vec<N>::F x, kernels::DriveShape s) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;

    const F u = s.drive * x;
    F a = bitCast<F> (bitCast<I> (u) & 0x7fffffff);
    a = select (a <= 10.0f, a, F {} + 10.0f); // tanh is 1 in floats beyond; a NaN gives 10
    const F z = a * 2.88539008f;              // 2 |x| log2 e
    const I whole = convert<I> (z);
    const F f = z - convert<F> (whole);
    // 2^f on [0, 1): a degree-5 polynomial fitted to 2^f over that interval, with a
    // relative error below 1.8e-7 (largest at f = 0), far inside the margin. Any fit
    // that close would serve: the exhaustive test checks the margin, not the fit.
    const F p =
        0.999999821f +
        f * (0.693154752f + f * (0.240146503f + f * (0.0558359623f + f * (0.00898726098f + f * 0.00187537586f))));
    const F e = bitCast<F> (bitCast<I> (p) + (whole << 23));
    const F t = (1.0f - 2.0f / (e + 1.0f)) * (s.steps / s.makeDown);

    const F r = t + 0.5f;
    const F steps = convert<F> (convert<I> (r));
    const F fromBelow = r - steps;
    const F magnitude = steps / s.steps;
    const F quick = bitCast<F> (bitCast<I> (magnitude) | (bitCast<I> (x) & static_cast<std::int32_t> (0x80000000u)));

    const auto unsure = (fromBelow < driveEstimateMargin) | (fromBelow > 1.0f - driveEstimateMargin) | (x != x);
    if (! anyLane (unsure))
        return quick;
    return select (unsure, driveAndQuantise<N> (x, s), quick);
}

// A twin is loaded and stored half by half: copied whole, it would go through the
// stack in pieces smaller than a register, and the register's load would stall.
template <int N>
inline typename Vec<N>::F loadValues (const float* values) noexcept
{
    using F = typename Vec<N>::F;
    if constexpr (isTwin<F>)
    {
        return { loadValues<N / 2> (values), loadValues<N / 2> (values + N / 2) };
    }
    else
    {
        F v;
        std::memcpy (&v, values, sizeof v);
        return v;
    }
}

template <int N>
inline void storeValues (float* values, typename Vec<N>::F v) noexcept
{
    if constexpr (isTwin<typename Vec<N>::F>)
    {
        storeValues<N / 2> (values, v.lo);
        storeValues<N / 2> (values + N / 2, v.hi);
    }
    else
    {
        std::memcpy (values, &v, sizeof v);
    }
}

// Applies op to count values in place, N at a time. The last few go through vectors
// of half as many lanes where op takes them, down to one register, then through a
// zero-padded vector.
template <int N, typename Op>
inline void forEachVector (float* values, int count, Op op) noexcept
{
    using F = typename Vec<N>::F;
    int i = 0;
    for (; i + N <= count; i += N)
        storeValues<N> (values + i, op (loadValues<N> (values + i)));
    if (i >= count)
        return;
    if constexpr (N > registerLanes)
    {
        if constexpr (std::is_invocable_v<Op, typename Vec<N / 2>::F>)
        {
            forEachVector<N / 2> (values + i, count - i, op);
            return;
        }
    }
    const auto rest = static_cast<size_t> (count - i) * sizeof (float);
    F v {};
    std::memcpy (&v, values + i, rest);
    v = op (v);
    std::memcpy (values + i, &v, rest);
}

// N cells widened to 32 bits: one instruction where the set has one.
template <int N>
inline typename Vec<N>::I widenCells (const std::int16_t* cells) noexcept
{
    using I = typename Vec<N>::I;
#if defined(__AVX2__)
    if constexpr (N == 8)
        return bitCast<I> (_mm256_cvtepi16_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (cells))));
#endif
#if defined(__SSE2__)
    if constexpr (N == 4)
    {
        const __m128i s = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (cells));
        return bitCast<I> (_mm_srai_epi32 (_mm_unpacklo_epi16 (s, s), 16));
    }
#endif
    typename Vec<N>::S s;
    std::memcpy (&s, cells, sizeof s);
    return convert<I> (s);
}

// 32-bit values within a cell's range narrowed to cells: there a saturating pack
// gives the same as the narrowing, in one or two instructions.
template <int N>
inline typename Vec<N>::S narrowToCells (typename Vec<N>::I v) noexcept
{
    using S = typename Vec<N>::S;
#if defined(__AVX2__)
    if constexpr (N == 8)
    {
        const __m256i i = bitCast<__m256i> (v);
        return bitCast<S> (_mm_packs_epi32 (_mm256_castsi256_si128 (i), _mm256_extracti128_si256 (i, 1)));
    }
#endif
#if defined(__SSE2__)
    if constexpr (N == 4)
    {
        const __m128i packed = _mm_packs_epi32 (bitCast<__m128i> (v), bitCast<__m128i> (v));
        S s;
        std::memcpy (&s, &packed, sizeof s);
        return s;
    }
#endif
    return convert<S> (v);
}

// A cell of the delay memory as a float: 12 fractional bits.
template <int N>
inline typename Vec<N>::F loadCells (const std::int16_t* cells) noexcept
{
    using V = Vec<N>;
    return convert<typename V::F> (widenCells<N> (cells)) * cell::step;
}

// Values as cells (CellFormat.h).
template <int N>
inline typename Vec<N>::S toCells (typename Vec<N>::F value) noexcept
{
    using V = Vec<N>;
    using F = typename V::F;

    F scaled = value * cell::scale;
    scaled = select (scaled != scaled, F {}, scaled);
    scaled = select (scaled < cell::lowest, F {} + cell::lowest, scaled);
    scaled = select (scaled > cell::highest, F {} + cell::highest, scaled);
    return narrowToCells<N> (convert<typename V::I> (scaled));
}

// Stores each valid lane's value as a cell. The cells of the other lanes keep what
// they hold.
template <int N>
inline void storeCells (std::int16_t* cells, typename Vec<N>::F value, typename Vec<N>::I valid) noexcept
{
    using S = typename Vec<N>::S;
    const S stored = toCells<N> (value);
    S old;
    std::memcpy (&old, cells, sizeof old);
    const S keep = convert<S> (valid);
    const S merged = (keep & stored) | (~keep & old);
    std::memcpy (cells, &merged, sizeof merged);
}

// Every lane valid.
struct AllLanes
{
};

template <int N>
inline void storeCells (std::int16_t* cells, typename Vec<N>::F value, AllLanes) noexcept
{
    const auto stored = toCells<N> (value);
    std::memcpy (cells, &stored, sizeof stored);
}

// Calls step for each vector of frames of a line, oldest first: from the top of the
// memory-order run down to frame 0. The first vector may hang over the end of the
// run; its lanes past the end are marked invalid, every other vector's are AllLanes.
template <int N, typename Step>
inline void eachVectorOldestFirst (int count, Step step) noexcept
{
    using I = typename Vec<N>::I;
    const int overhang = count % N;
    int r = count - N;
    if (overhang != 0)
    {
        I laneIndex {};
        for (int k = 0; k < N; ++k)
            laneIndex[k] = k;
        r = count - overhang;
        step (r, (laneIndex + r) < count);
        r -= N;
    }
    for (; r >= 0; r -= N)
        step (r, AllLanes {});
}

// True when sinOrCos leaves any of count values to the library.
template <int N>
inline bool anyOutsideSinCos (const float* values, int count) noexcept
{
    typename Vec<N>::I any {};
    int i = 0;
    for (; i + N <= count; i += N)
        any |= outsideSinCos<N> (loadValues<N> (values + i));
    bool outside = anyLane (any);
    for (; i < count; ++i)
        outside |= anyLane (outsideSinCos<1> (loadValues<1> (values + i)));
    return outside;
}

// y, with the library's sinf (quadrantOffset 0) or cosf (1) of x in each lane that
// sinOrCos leaves to it.
template <int N, int quadrantOffset>
inline typename Vec<N>::F libraryWhereOutside (typename Vec<N>::F x, typename Vec<N>::F y) noexcept
{
    const auto outside = outsideSinCos<N> (x);
    constexpr auto lanes = static_cast<size_t> (N);
    float in[lanes], out[lanes];
    std::int32_t left[lanes];
    std::memcpy (in, &x, sizeof in);
    std::memcpy (out, &y, sizeof out);
    std::memcpy (left, &outside, sizeof left);
    for (int k = 0; k < N; ++k)
        if (left[k] != 0)
            out[k] = quadrantOffset == 0 ? ::sinf (in[k]) : ::cosf (in[k]);
    std::memcpy (&y, out, sizeof out);
    return y;
}

// The library's sinf (quadrantOffset 0) or cosf (1) of count values in place: the
// lanes where they reproduce it, and the library itself for any other argument.
template <int N, int quadrantOffset>
inline void sinesOrCosines (float* values, int count) noexcept
{
    using F = typename Vec<N>::F;
    if (! anyOutsideSinCos<N> (values, count))
    {
        forEachVector<N> (values, count, [] (F x) ZARVA_INLINE { return sinOrCos<N, quadrantOffset> (x); });
        return;
    }
    forEachVector<N> (values, count,
                      [] (F x) { return libraryWhereOutside<N, quadrantOffset> (x, sinOrCos<N, quadrantOffset> (x)); });
}

template <int N, bool positive>
inline void allpass (kernels::LineRun line, float g, const float* in, float* out) noexcept
{
    using F = typename Vec<N>::F;
    eachVectorOldestFirst<N> (line.count,
                              [&] (int r, auto valid)
                              {
                                  const F delayed = loadCells<N> (line.head + r + line.tap);
                                  const F input = loadValues<N> (in + r);
                                  if constexpr (positive)
                                  {
                                      const F v = delayed * g + input;
                                      storeCells<N> (line.head + r, v, valid);
                                      storeValues<N> (out + r, delayed - g * v);
                                  }
                                  else
                                  {
                                      const F v = input - g * delayed;
                                      storeCells<N> (line.head + r, v, valid);
                                      storeValues<N> (out + r, delayed + g * v);
                                  }
                              });
}

template <int N>
inline void storeLine (kernels::LineRun line, const float* values) noexcept
{
    eachVectorOldestFirst<N> (line.count, [&] (int r, auto valid)
                              { storeCells<N> (line.head + r, loadValues<N> (values + r), valid); });
}

template <int N>
inline void ringTaps (const float* ring, int frames, int channel, float* positions, int count) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const F n = splat<F> (static_cast<float> (frames));
    forEachVector<N> (positions, count,
                      [=] (F e)
                      {
                          e = select (e < 0.0f, e + n, e);
                          e = select (e >= n, e - n, e);
                          const I whole = convert<I> (e);
                          const I next = select (whole + 1 == frames, I {}, whole + 1);
                          const F a = gather<N, F> (ring, whole * 2 + channel);
                          const F b = gather<N, F> (ring, next * 2 + channel);
                          return a + (b - a) * (e - convert<F> (whole));
                      });
}

template <int N>
inline void lineTaps (const std::int16_t* head, const std::int16_t* atZero, const float* positions, float* out,
                      int count) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    const auto tapsFrom = [head, atZero] (int r, F p)
    {
        const I whole = convert<I> (p);
        F a, b;
        // The positions move slowly, so the lanes of a vector mostly share a whole
        // part and read two runs of neighbouring cells.
        const int k = whole[0];
        if (! anyLane (whole != k))
        {
            a = loadCells<N> (k == 0 ? atZero + r : head + r + k);
            b = loadCells<N> (head + r + k + 1);
        }
        else
        {
            for (int j = 0; j < N; ++j)
            {
                const int at = r + j + whole[j];
                a[j] = static_cast<float> (whole[j] == 0 ? atZero[r + j] : head[at]) * cell::step;
                b[j] = static_cast<float> (head[at + 1]) * cell::step;
            }
        }
        return a + (b - a) * (p - convert<F> (whole));
    };

    int r = 0;
    for (; r + N <= count; r += N)
        storeValues<N> (out + r, tapsFrom (r, loadValues<N> (positions + r)));
    if (r < count)
    {
        const auto bytes = static_cast<size_t> (count - r) * sizeof (float);
        F p {};
        std::memcpy (&p, positions + r, bytes);
        const F v = tapsFrom (r, p);
        std::memcpy (out + r, &v, bytes);
    }
}

// The long chains of dependent steps run several registers at once (VectorLanes.h):
// tanh and the cassette on four, the sines (whose doubles take two registers already)
// on two, the rest on one.
template <int N>
constexpr kernels::KernelSet kernelSet (const char* name) noexcept
{
    using F = typename Vec<N>::F;
    constexpr int Q = 4 * N;
    constexpr int T = 2 * N;
    return { name,
             [] (float* v, int count)
             { forEachVector<Q> (v, count, [] (auto x) ZARVA_INLINE { return tanh<lanesIn<decltype (x)>> (x); }); },
             [] (float* v, int count) {
                 forEachVector<Q> (v, count,
                                   [] (auto x) ZARVA_INLINE { return softSaturate<lanesIn<decltype (x)>> (x); });
             },
             [] (float* v, int count, kernels::DriveShape shape)
             {
                 if (shape.steps / shape.makeDown <= driveEstimateMostSteps)
                     forEachVector<N> (v, count, [shape] (F x) { return quickDriveAndQuantise<N> (x, shape); });
                 else
                     forEachVector<N> (v, count, [shape] (F x) { return driveAndQuantise<N> (x, shape); });
             },
             [] (float* v, int count)
             {
                 const auto& steps = muLawThresholds();
                 const auto& tables = kernels::cassetteTables();
                 forEachVector<Q> (v, count,
                                   [&steps, &tables] (auto x) ZARVA_INLINE
                                   { return cassette<lanesIn<decltype (x)>> (x, steps, tables); });
             },
             sinesOrCosines<T, 0>,
             sinesOrCosines<T, 1>,
             allpass<N, true>,
             allpass<N, false>,
             storeLine<N>,
             ringTaps<N>,
             lineTaps<N> };
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
