// Every vector kernel set against the scalar one, bit for bit, on the inputs where a
// lane-by-lane rewrite goes wrong first: the edges of each case, non-finite values,
// signed zeros, halves of the quantising grid, and every length of a short tail.
// (The tanh of each set is also checked against the library on every float.)

#include "ReverbProbe.h"

#include "dsp/BlockKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using testing_support::bitsOf;

std::vector<const kernels::KernelSet*> vectorSets()
{
    std::vector<const kernels::KernelSet*> sets;
    for (const auto* set : { kernels::baseline(), kernels::avx2() })
        if (set != nullptr)
            sets.push_back (set);
    return sets;
}

std::vector<float> awkwardInputs()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values { 0.0f,
                                -0.0f,
                                inf,
                                -inf,
                                nan,
                                -nan,
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                4.0f,
                                -4.0f,
                                std::nextafter (4.0f, 5.0f),
                                22.0f,
                                -21.999998f,
                                1.0f,
                                -0.99999994f,
                                1.0e-20f,
                                -3.0e-8f,
                                0.34657359f,
                                -1.0397208f,
                                8388608.0f };

    // Values whose shaped result lands on, or next to, a half step of each grid.
    for (const float steps : { 256.0f, 4096.0f, 8192.0f })
        for (int k = -40; k <= 40; ++k)
            for (const float nudge : { -1.0f, 0.0f, 1.0f })
            {
                const float half = (static_cast<float> (k) + 0.5f) / steps;
                values.push_back (std::atanh (half) + nudge * 1.0e-7f);
            }

    std::mt19937 random (7);
    std::uniform_real_distribution<float> wide (-30.0f, 30.0f);
    std::uniform_real_distribution<float> narrow (-1.5f, 1.5f);
    for (int i = 0; i < 20000; ++i)
        values.push_back (i % 2 == 0 ? wide (random) : narrow (random));
    return values;
}

// Runs a kernel of set and of the scalar set over values and compares every bit.
template <typename Run>
void expectSameAsScalar (const kernels::KernelSet& set, const std::vector<float>& values, Run run)
{
    std::vector<float> ours = values, reference = values;
    run (set, ours.data(), static_cast<int> (ours.size()));
    run (kernels::scalar(), reference.data(), static_cast<int> (reference.size()));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ (bitsOf (ours[i]), bitsOf (reference[i])) << set.name << ", input " << values[i];
}

TEST (BlockKernels, EveryVectorSetMatchesTheScalarKernels)
{
    ASSERT_FALSE (vectorSets().empty()) << "this build has no vector kernels";

    const auto values = awkwardInputs();
    const kernels::DriveShape shapes[] = { { 1.08f, 1.08f, 4096.0f },
                                           { 1.35f, 1.15f, 8192.0f },
                                           { 1.85f, 1.35f, 256.0f } };
    for (const auto* set : vectorSets())
    {
        expectSameAsScalar (*set, values, [] (const auto& s, float* v, int n) { s.softSaturate (v, n); });
        for (const auto shape : shapes)
            expectSameAsScalar (*set, values,
                                [shape] (const auto& s, float* v, int n) { s.driveAndQuantise (v, n, shape); });
    }
}

TEST (BlockKernels, ShortTailsAreComputedAndNothingPastTheEndIsTouched)
{
    for (const auto* set : vectorSets())
        for (int count = 0; count <= 19; ++count)
        {
            std::vector<float> values (static_cast<size_t> (count) + 8, 7.0f);
            for (int i = 0; i < count; ++i)
                values[static_cast<size_t> (i)] = 0.25f * static_cast<float> (i) - 2.0f;

            set->softSaturate (values.data(), count);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ (values[static_cast<size_t> (i)], softSaturate (0.25f * static_cast<float> (i) - 2.0f))
                    << set->name << ", count " << count << ", index " << i;
            for (size_t i = static_cast<size_t> (count); i < values.size(); ++i)
                ASSERT_EQ (values[i], 7.0f) << set->name << ", count " << count;
        }
}

TEST (BlockKernels, TheChosenSetIsTheWidestThisProcessorRuns)
{
    const auto* expected = kernels::avx2() != nullptr ? kernels::avx2() : kernels::baseline();
    if (expected == nullptr)
        expected = &kernels::scalar();
    EXPECT_EQ (&kernels::active(), expected);
}

} // namespace
} // namespace kelvo::dsp
