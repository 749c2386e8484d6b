#pragma once

// Vector types of N float or integer lanes, built on the compiler's vector extension
// (one register, or a twin of two), and the few operations on them the kernels share.
// A twin takes the same source as one register: operators, select, bitCast, convert.
//
// The file that includes this decides the instruction set, and first names it in
// ZARVA_LANES_ISA: everything here is instantiated inside that namespace, so no copy
// built for one instruction set can stand in for another's at link time.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef ZARVA_LANES_ISA
#error "define ZARVA_LANES_ISA, the instruction set's namespace, before including this"
#endif

// Inlines a lambda the compiler would otherwise call: a twin passed to a call goes
// through memory.
#ifndef ZARVA_INLINE
#define ZARVA_INLINE __attribute__ ((always_inline))
#endif

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

// The most float lanes one register of this instruction set holds.
#if defined(__AVX512F__)
inline constexpr int registerLanes = 16;
#elif defined(__AVX2__)
inline constexpr int registerLanes = 8;
#else
inline constexpr int registerLanes = 4;
#endif

// Float, signed and unsigned 32-bit, signed 16-bit and double vectors of N lanes, in
// one register. The sizes are spelled out: a vector size that depends on a template
// argument is not taken by every compiler. One lane is the scalar case, in the same code.
template <int N>
struct RegisterVec;

template <>
struct RegisterVec<1>
{
    typedef float F __attribute__ ((vector_size (4)));
    typedef std::int32_t I __attribute__ ((vector_size (4)));
    typedef std::uint32_t U __attribute__ ((vector_size (4)));
    typedef std::int16_t S __attribute__ ((vector_size (2)));
    typedef double D __attribute__ ((vector_size (8)));
};

template <>
struct RegisterVec<4>
{
    typedef float F __attribute__ ((vector_size (16)));
    typedef std::int32_t I __attribute__ ((vector_size (16)));
    typedef std::uint32_t U __attribute__ ((vector_size (16)));
    typedef std::int16_t S __attribute__ ((vector_size (8)));
    typedef double D __attribute__ ((vector_size (32)));
};

template <>
struct RegisterVec<8>
{
    typedef float F __attribute__ ((vector_size (32)));
    typedef std::int32_t I __attribute__ ((vector_size (32)));
    typedef std::uint32_t U __attribute__ ((vector_size (32)));
    typedef std::int16_t S __attribute__ ((vector_size (16)));
    typedef double D __attribute__ ((vector_size (64)));
};

template <>
struct RegisterVec<16>
{
    typedef float F __attribute__ ((vector_size (64)));
    typedef std::int32_t I __attribute__ ((vector_size (64)));
    typedef std::uint32_t U __attribute__ ((vector_size (64)));
    typedef std::int16_t S __attribute__ ((vector_size (32)));
    typedef double D __attribute__ ((vector_size (128)));
};

// Two vectors (registers, or twins themselves) worked as one of twice the lanes. Every
// operation is issued on both halves side by side, so a long chain of dependent steps
// (tanh's) runs as independent chains at once: the processor overlaps them, where on
// its own it cannot look far enough ahead to overlap one vector's chain with the next.
template <typename V>
struct Twin
{
    using Half = V;
    V lo, hi;
};

template <typename T>
inline constexpr bool isTwin = false;

template <typename V>
inline constexpr bool isTwin<Twin<V>> = true;

template <typename T>
inline constexpr bool isTwinOfTwins = false;

template <typename V>
inline constexpr bool isTwinOfTwins<Twin<Twin<V>>> = true;

// An operator on a twin and a twin or a scalar, either way round, applied per half.
#define ZARVA_TWIN_OPERATOR(op)                                                                                        \
    template <typename A, typename B, typename = std::enable_if_t<isTwin<A> || isTwin<B>>>                             \
    inline auto operator op (const A& a, const B& b) noexcept                                                          \
    {                                                                                                                  \
        if constexpr (isTwin<A> && isTwin<B>)                                                                          \
            return Twin<decltype (a.lo op b.lo)> { a.lo op b.lo, a.hi op b.hi };                                       \
        else if constexpr (isTwin<A>)                                                                                  \
            return Twin<decltype (a.lo op b)> { a.lo op b, a.hi op b };                                                \
        else                                                                                                           \
            return Twin<decltype (a op b.lo)> { a op b.lo, a op b.hi };                                                \
    }

#define ZARVA_TWIN_ASSIGNMENT(op)                                                                                      \
    template <typename V, typename B>                                                                                  \
    inline Twin<V>& operator op##= (Twin<V>& a, const B& b) noexcept                                                   \
    {                                                                                                                  \
        return a = a op b;                                                                                             \
    }

ZARVA_TWIN_OPERATOR (+)
ZARVA_TWIN_OPERATOR (-)
ZARVA_TWIN_OPERATOR (*)
ZARVA_TWIN_OPERATOR (/)
ZARVA_TWIN_OPERATOR (&)
ZARVA_TWIN_OPERATOR (|)
ZARVA_TWIN_OPERATOR (^)
ZARVA_TWIN_OPERATOR (<<)
ZARVA_TWIN_OPERATOR (>>)
ZARVA_TWIN_OPERATOR (<)
ZARVA_TWIN_OPERATOR (>)
ZARVA_TWIN_OPERATOR (<=)
ZARVA_TWIN_OPERATOR (>=)
ZARVA_TWIN_OPERATOR (==)
ZARVA_TWIN_OPERATOR (!=)

ZARVA_TWIN_ASSIGNMENT (+)
ZARVA_TWIN_ASSIGNMENT (-)
ZARVA_TWIN_ASSIGNMENT (*)
ZARVA_TWIN_ASSIGNMENT (/)
ZARVA_TWIN_ASSIGNMENT (&)
ZARVA_TWIN_ASSIGNMENT (|)
ZARVA_TWIN_ASSIGNMENT (^)
ZARVA_TWIN_ASSIGNMENT (<<)
ZARVA_TWIN_ASSIGNMENT (>>)
#undef ZARVA_TWIN_OPERATOR
#undef ZARVA_TWIN_ASSIGNMENT

template <typename V>
inline Twin<V> operator- (const Twin<V>& a) noexcept
{
    return { -a.lo, -a.hi };
}

template <typename V>
inline Twin<V> operator~(const Twin<V>& a) noexcept
{
    return { ~a.lo, ~a.hi };
}

// Vectors of N lanes: one register's, or, where N is more than a register holds, a
// twin of two vectors of N / 2 (which may be twins themselves).
template <int N, bool = (N > registerLanes)>
struct Vec : RegisterVec<N>
{
};

template <int N>
struct Vec<N, true>
{
    using Half = Vec<N / 2>;
    using F = Twin<typename Half::F>;
    using I = Twin<typename Half::I>;
    using U = Twin<typename Half::U>;
    using S = Twin<typename Half::S>;
    using D = Twin<typename Half::D>;
};

// The lanes of a float vector.
template <typename F>
inline constexpr int lanesIn = static_cast<int> (sizeof (F) / sizeof (float));

// Reinterprets the bits of a vector as another vector type of the same size.
template <typename To, typename From>
inline To bitCast (const From& v) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    if constexpr (isTwin<From>)
        return { bitCast<typename To::Half> (v.lo), bitCast<typename To::Half> (v.hi) };
    else
        return (To)v;
}

// Each lane converted to the element type of To, as a cast does. A twin's halves are
// converted in place: a double vector wider than a register is never returned from a
// function of its own (its ABI differs between instruction sets).
template <typename To, typename From>
inline To convert (const From& v) noexcept
{
    if constexpr (isTwinOfTwins<From>)
        return { convert<typename To::Half> (v.lo), convert<typename To::Half> (v.hi) };
    else if constexpr (isTwin<From>)
        return { __builtin_convertvector(v.lo, typename To::Half), __builtin_convertvector(v.hi, typename To::Half) };
    else
        return __builtin_convertvector(v, To);
}

// mask ? a : b, lane by lane, for a mask of all-ones or all-zeros lanes.
template <typename F, typename I>
inline F select (const I& mask, const F& a, const F& b) noexcept
{
    if constexpr (isTwin<F>)
        return { select (mask.lo, a.lo, b.lo), select (mask.hi, a.hi, b.hi) };
    else
        return mask ? a : b;
}

template <typename V>
inline V splat (float v) noexcept
{
    return V {} + v;
}

// True when any lane of a mask is set.
template <typename I>
inline bool anyLane (I mask) noexcept;

template <typename I>
inline bool anyLane (const Twin<I>& mask) noexcept
{
    return anyLane (mask.lo | mask.hi);
}

template <typename I>
inline bool anyLane (I mask) noexcept
{
#if defined(__AVX512F__)
    if constexpr (sizeof (I) == 64)
    {
        const __m512i m = bitCast<__m512i> (mask);
        return _mm512_test_epi32_mask (m, m) != 0;
    }
#endif
#if defined(__AVX2__)
    if constexpr (sizeof (I) == 32)
    {
        const __m256i m = bitCast<__m256i> (mask);
        return _mm256_testz_si256 (m, m) == 0;
    }
#endif
#if defined(__SSE2__)
    if constexpr (sizeof (I) == 16)
        return _mm_movemask_epi8 (bitCast<__m128i> (mask)) != 0;
#endif
    if constexpr (sizeof (I) < sizeof (std::uint64_t))
    {
        return mask[0] != 0;
    }
    else
    {
        std::uint64_t words[sizeof (I) / sizeof (std::uint64_t)];
        std::memcpy (words, &mask, sizeof words);
        std::uint64_t any = 0;
        for (const auto w : words)
            any |= w;
        return any != 0;
    }
}

// A load per lane, the vector built from the loaded values at once.
template <typename V, typename T, typename I, int... k>
inline V gatherByLoads (const T* table, I index, std::integer_sequence<int, k...>) noexcept
{
    return V { table[index[k]]... };
}

// table[index[k]] in each lane k, for a table of floats (V = F) or int32 (V = I):
// one gather instruction per register where the set has one, otherwise a load per lane.
template <int N, typename V, typename T>
inline V gather (const T* table, typename Vec<N>::I index) noexcept
{
    static_assert (std::is_same_v<T, float> || std::is_same_v<T, std::int32_t>);
    static_assert (sizeof (V) == sizeof (index));
    if constexpr (isTwin<V>)
    {
        return { gather<N / 2, typename V::Half> (table, index.lo), gather<N / 2, typename V::Half> (table, index.hi) };
    }
    else
    {
#if defined(__AVX512F__)
        if constexpr (N == 16)
        {
            // Masked, from zeros: the plain form starts from an undefined vector, which
            // some compilers warn about.
            const __m512i i = bitCast<__m512i> (index);
            if constexpr (std::is_same_v<T, float>)
                return bitCast<V> (_mm512_mask_i32gather_ps (_mm512_setzero_ps(), 0xffff, i, table, 4));
            else
                return bitCast<V> (_mm512_mask_i32gather_epi32 (_mm512_setzero_si512(), 0xffff, i, table, 4));
        }
#endif
#if defined(__AVX2__)
        if constexpr (N == 8)
        {
            const __m256i i = bitCast<__m256i> (index);
            if constexpr (std::is_same_v<T, float>)
                return bitCast<V> (_mm256_i32gather_ps (table, i, 4));
            else
                return bitCast<V> (_mm256_i32gather_epi32 (reinterpret_cast<const int*> (table), i, 4));
        }
#endif
        return gatherByLoads<V> (table, index, std::make_integer_sequence<int, N> {});
    }
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
