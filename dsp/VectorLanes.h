#pragma once

// Vector types of N float or integer lanes, built on the compiler's vector extension,
// and the few operations on them the kernels share.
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

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

// Float, signed and unsigned 32-bit, signed 16-bit and double vectors of N lanes. The sizes
// are spelled out: a vector size that depends on a template argument is not taken by
// every compiler. One lane is the scalar case, in the same code.
template <int N>
struct Vec;

template <>
struct Vec<1>
{
    typedef float F __attribute__ ((vector_size (4)));
    typedef std::int32_t I __attribute__ ((vector_size (4)));
    typedef std::uint32_t U __attribute__ ((vector_size (4)));
    typedef std::int16_t S __attribute__ ((vector_size (2)));
    typedef double D __attribute__ ((vector_size (8)));
};

template <>
struct Vec<4>
{
    typedef float F __attribute__ ((vector_size (16)));
    typedef std::int32_t I __attribute__ ((vector_size (16)));
    typedef std::uint32_t U __attribute__ ((vector_size (16)));
    typedef std::int16_t S __attribute__ ((vector_size (8)));
    typedef double D __attribute__ ((vector_size (32)));
};

template <>
struct Vec<8>
{
    typedef float F __attribute__ ((vector_size (32)));
    typedef std::int32_t I __attribute__ ((vector_size (32)));
    typedef std::uint32_t U __attribute__ ((vector_size (32)));
    typedef std::int16_t S __attribute__ ((vector_size (16)));
    typedef double D __attribute__ ((vector_size (64)));
};

template <>
struct Vec<16>
{
    typedef float F __attribute__ ((vector_size (64)));
    typedef std::int32_t I __attribute__ ((vector_size (64)));
    typedef std::uint32_t U __attribute__ ((vector_size (64)));
    typedef std::int16_t S __attribute__ ((vector_size (32)));
    typedef double D __attribute__ ((vector_size (128)));
};

// Reinterprets the bits of a vector as another vector type of the same size.
template <typename To, typename From>
inline To bitCast (From v) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    return (To)v;
}

// mask ? a : b, lane by lane, for a mask of all-ones or all-zeros lanes.
template <typename F, typename I>
inline F select (I mask, F a, F b) noexcept
{
    return mask ? a : b;
}

template <typename V>
inline V splat (float v) noexcept
{
    return V {} + v;
}

// True when any lane of a mask is set.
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
// one gather instruction where the set has one, otherwise a load per lane.
template <int N, typename V, typename T>
inline V gather (const T* table, typename Vec<N>::I index) noexcept
{
    static_assert (std::is_same_v<T, float> || std::is_same_v<T, std::int32_t>);
    static_assert (sizeof (V) == sizeof (index));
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

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
