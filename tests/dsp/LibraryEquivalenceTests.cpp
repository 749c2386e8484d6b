// The engine's inline stand-ins for C library functions against the library, on
// every one of the 2^32 float bit patterns (NaNs, infinities, zeros and subnormals
// included), compared bit for bit. The work is split across the machine's threads.

#include "ReverbProbe.h"

#include "dsp/LibmTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using testing_support::bitsOf;

float floatFromBits (std::uint32_t b)
{
    float v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}

// The library's functions, called through pointers so that the compiler can neither
// fold them nor swap in builtins of its own.
float (*volatile libraryTanh) (float) = [] (float x) { return std::tanh (x); };
float (*volatile libraryRound) (float) = [] (float x) { return std::round (x); };

// Counts the bit patterns on which ours and reference disagree; first holds one.
template <typename Ours>
std::uint64_t mismatchesOverEveryFloat (Ours ours, float (*reference) (float), std::uint32_t& first)
{
    const unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> mismatches { 0 };
    std::atomic<std::uint32_t> example { 0 };

    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
    {
        workers.emplace_back (
            [&, t]
            {
                std::uint64_t local = 0;
                std::uint32_t localFirst = 0;
                for (std::uint64_t i = t; i <= 0xffffffffULL; i += threads)
                {
                    const float x = floatFromBits (static_cast<std::uint32_t> (i));
                    if (bitsOf (ours (x)) != bitsOf (reference (x)) && local++ == 0)
                        localFirst = static_cast<std::uint32_t> (i);
                }
                if (local != 0)
                {
                    example = localFirst;
                    mismatches += local;
                }
            });
    }
    for (auto& w : workers)
        w.join();

    first = example;
    return mismatches;
}

TEST (LibraryEquivalence, InlineTanhEqualsTanhfOnEveryFloat)
{
    std::uint32_t first = 0;
    EXPECT_EQ (mismatchesOverEveryFloat ([] (float x) { return libmTanh (x); }, libraryTanh, first), 0u)
        << "e.g. input bits 0x" << std::hex << first;
}

TEST (LibraryEquivalence, RoundHalfAwayEqualsRoundfOnEveryFloat)
{
    std::uint32_t first = 0;
    EXPECT_EQ (mismatchesOverEveryFloat ([] (float x) { return roundHalfAway (x); }, libraryRound, first), 0u)
        << "e.g. input bits 0x" << std::hex << first;
}

// A few values a reader can check by eye, so a broken comparison above cannot pass
// unnoticed: ours and the library would have to be wrong the same way.
TEST (LibraryEquivalence, KnownValuesAndSpecialInputs)
{
    EXPECT_EQ (libmTanh (0.0f), 0.0f);
    EXPECT_TRUE (std::signbit (libmTanh (-0.0f)));
    EXPECT_EQ (libmTanh (30.0f), 1.0f);
    EXPECT_EQ (libmTanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (libmTanh (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_NEAR (libmTanh (0.5f), 0.46211715726f, 1.0e-7f);
    EXPECT_NEAR (libmTanh (-1.5f), -0.90514825364f, 1.0e-7f);
    EXPECT_NEAR (libmTanh (4.6f), 0.99979794f, 1.0e-7f);

    EXPECT_EQ (roundHalfAway (2.5f), 3.0f);
    EXPECT_EQ (roundHalfAway (-2.5f), -3.0f);
    EXPECT_EQ (roundHalfAway (0.49999997f), 0.0f);
    EXPECT_TRUE (std::signbit (roundHalfAway (-0.3f)));
    EXPECT_EQ (roundHalfAway (8388607.5f), 8388608.0f);
}

} // namespace
} // namespace kelvo::dsp
