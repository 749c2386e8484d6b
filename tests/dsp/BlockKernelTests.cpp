// Every vector kernel set against the scalar one, bit for bit, on the inputs where a
// lane-by-lane rewrite goes wrong first: the edges of each case, non-finite values,
// signed zeros, halves of the quantising grid, and every length of a short tail.
// The line kernels are checked against the scalar ones on random memory.
// (The tanh, sine and cosine of each set are also checked against the library on
// every float.)

#include "EngineTestSupport.h"

#include "dsp/BlockKernels.h"
#include "dsp/LibmTanh.h"
#include "dsp/MuLawSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using testing_support::bitsOf;
using testing_support::runnableKernelSets;

std::vector<const kernels::KernelSet*> vectorSets()
{
    auto sets = runnableKernelSets();
    sets.erase (sets.begin()); // the scalar set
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

    // Each side of the sine's and cosine's thresholds (2^-12, 0.75, 16, 120), and of
    // each odd multiple of pi/4, where the quadrant changes.
    for (const float edge : { 0x1p-12f, 0.75f, 16.0f, 120.0f })
        for (const float v : { std::nextafter (edge, 0.0f), edge, std::nextafter (edge, 200.0f) })
            values.insert (values.end(), { v, -v });
    for (int k = 1; k < 160; k += 2)
    {
        const float edge = static_cast<float> (k * 0.78539816339744831);
        values.insert (values.end(), { edge, std::nextafter (edge, 0.0f), std::nextafter (edge, 200.0f), -edge });
    }

    // Each side of every mu-law threshold, where the cassette's step changes.
    for (int step = 1; step <= MuLawThresholds::topStep; ++step)
    {
        const std::uint32_t bits = muLawThresholds().atLeast[static_cast<size_t> (step)];
        for (const std::uint32_t b : { bits - 1, bits })
            for (const std::uint32_t sign : { 0u, 0x80000000u })
                values.push_back (libm_detail::fromBits (b | sign));
    }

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
    // The engine's oscillator arguments, p 2 pi and (p + 0.5) 2 pi: runs with no
    // argument left to the library.
    std::vector<float> oscillator;
    for (float p = 0.0f; p < 1.0f; p += 0.00137f)
        oscillator.insert (oscillator.end(), { p * twoPi, (p + 0.5f) * twoPi });

    for (const auto* set : vectorSets())
    {
        expectSameAsScalar (*set, values, [] (const auto& s, float* v, int n) { s.softSaturate (v, n); });
        for (const auto shape : shapes)
            expectSameAsScalar (*set, values,
                                [shape] (const auto& s, float* v, int n) { s.driveAndQuantise (v, n, shape); });
        expectSameAsScalar (*set, values, [] (const auto& s, float* v, int n) { s.cassette (v, n); });
        for (const auto& arguments : { values, oscillator })
        {
            expectSameAsScalar (*set, arguments, [] (const auto& s, float* v, int n) { s.sin (v, n); });
            expectSameAsScalar (*set, arguments, [] (const auto& s, float* v, int n) { s.cos (v, n); });
        }
    }
}

TEST (BlockKernels, ShortTailsAreComputedAndNothingPastTheEndIsTouched)
{
    struct Kernel
    {
        const char* name;
        void (*kernels::KernelSet::*run) (float*, int);
        float (*expected) (float);
    };
    const Kernel kernelsUnderTest[] = { { "tanh", &kernels::KernelSet::tanh, libmTanh },
                                        { "softSaturate", &kernels::KernelSet::softSaturate, softSaturate },
                                        { "sin", &kernels::KernelSet::sin, [] (float x) { return std::sin (x); } },
                                        { "cos", &kernels::KernelSet::cos, [] (float x) { return std::cos (x); } },
                                        { "cassette", &kernels::KernelSet::cassette, kernels::cassette } };

    for (const auto* set : vectorSets())
        for (const auto& kernel : kernelsUnderTest)
            // Past the widest run of registers a kernel takes at once (four of AVX-512's),
            // so that every step down to a padded vector is met.
            for (int count = 0; count <= 4 * kernels::widestVector + 7; ++count)
            {
                std::vector<float> values (static_cast<size_t> (count) + 8, 7.0f);
                for (int i = 0; i < count; ++i)
                    values[static_cast<size_t> (i)] = 0.25f * static_cast<float> (i) - 2.0f;

                (set->*kernel.run) (values.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ (values[static_cast<size_t> (i)], kernel.expected (0.25f * static_cast<float> (i) - 2.0f))
                        << set->name << ", " << kernel.name << ", count " << count << ", index " << i;
                for (size_t i = static_cast<size_t> (count); i < values.size(); ++i)
                    ASSERT_EQ (values[i], 7.0f) << set->name << ", " << kernel.name << ", count " << count;
            }
}

// A line of random cells, some near the clipping edges, and random inputs, some of
// them non-finite or large enough to clip.
struct LineFixture
{
    static constexpr int tap = 17; // just above the widest vector
    std::vector<std::int16_t> cells;
    std::vector<float> values;

    LineFixture (int count, std::uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_int_distribution<int> cell (-32768, 32767);
        std::uniform_real_distribution<float> value (-10.0f, 10.0f);
        cells.resize (static_cast<size_t> (count + tap + 16));
        for (auto& c : cells)
            c = static_cast<std::int16_t> (cell (random));
        values.resize (static_cast<size_t> (count + 16));
        for (auto& v : values)
            v = value (random);
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   7.99987f,
                                   -8.0f,
                                   1.0e30f };
        for (size_t i = 0; i < std::size (specials) && 3 * i < static_cast<size_t> (count); ++i)
            values[3 * i] = specials[i];
    }
};

// The line kernels of every vector set against the scalar set: the cells, all of
// them (also those past the run, which must not change), and the outputs of the run.
TEST (BlockKernels, EveryVectorSetRunsTheLinesLikeTheScalarSet)
{
    using LineKernel = void (*) (const kernels::KernelSet&, kernels::LineRun, float*);
    const std::pair<const char*, LineKernel> kernelsUnderTest[] = {
        { "positive all-pass", [] (const auto& s, auto line, float* v) { s.allpassPositive (line, 0.7f, v, v); } },
        { "negative all-pass", [] (const auto& s, auto line, float* v) { s.allpassNegative (line, -0.55f, v, v); } },
        { "store", [] (const auto& s, auto line, float* v) { s.storeLine (line, v); } },
    };

    for (const auto* set : vectorSets())
        for (const auto& [name, run] : kernelsUnderTest)
            for (const int count : { 1, 5, 8, 9, 16, 17, 31, 64, 100 })
            {
                SCOPED_TRACE (std::string (set->name) + ", " + name + ", count " + std::to_string (count));
                LineFixture ours (count, static_cast<std::uint32_t> (count)), reference = ours;
                run (*set, { ours.cells.data(), LineFixture::tap, count }, ours.values.data());
                run (kernels::scalar(), { reference.cells.data(), LineFixture::tap, count }, reference.values.data());
                EXPECT_EQ (ours.cells, reference.cells);
                for (size_t r = 0; r < static_cast<size_t> (count); ++r)
                    ASSERT_EQ (bitsOf (ours.values[r]), bitsOf (reference.values[r])) << "frame " << r;
            }
}

// The scalar line kernels against the rule written out: frames oldest first, each
// reading the cell its own line stored tap frames before.
TEST (BlockKernels, ScalarAllpassReadsWhatItStoredTapFramesBefore)
{
    constexpr int count = 20;
    constexpr int tap = 17;
    std::vector<std::int16_t> cells (count + tap + 16, 0);
    cells[count - 1 + tap] = 2048; // 0.5, tap frames before the oldest frame
    std::vector<float> values (count + 16, 0.0f);

    kernels::scalar().allpassPositive ({ cells.data(), tap, count }, 0.5f, values.data(), values.data());

    // The oldest frame (r = count - 1) reads 0.5: it stores 0.25 and puts out 0.5 - 0.125.
    EXPECT_EQ (values[count - 1], 0.375f);
    EXPECT_EQ (cells[count - 1], 1024);
    // tap frames later the stored 0.25 comes round: stored 0.125, out 0.25 - 0.0625.
    EXPECT_EQ (values[count - 1 - tap], 0.1875f);
    EXPECT_EQ (cells[count - 1 - tap], 512);
    EXPECT_EQ (values[count - 2], 0.0f);
}

TEST (BlockKernels, TheChosenSetIsTheWidestThisProcessorRuns)
{
    if (std::getenv ("ZARVA_KERNELS") != nullptr)
        GTEST_SKIP() << "ZARVA_KERNELS names the set in this run";
    const kernels::KernelSet* expected = &kernels::scalar();
    for (const auto* set : { kernels::baseline(), kernels::avx2(), kernels::avx512() })
        if (set != nullptr)
            expected = set;
    EXPECT_EQ (&kernels::active(), expected);
}

// The set is chosen once per process, so each name is tried in a fresh run of this
// program. A name the processor cannot run, or no known name, leaves the widest.
TEST (BlockKernelsDeathTest, ZarvaKernelsNamesTheSetToRun)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto runnable = runnableKernelSets();
    const std::string widest = runnable.back()->name;

    const std::pair<const char*, const kernels::KernelSet*> cases[] = {
        { "scalar", &kernels::scalar() },
        { "sse2", kernels::baseline() },
        { "avx2", kernels::avx2() },
        { "avx512", kernels::avx512() },
        { "AVX2", nullptr },
        { "", nullptr },
        { "neon", nullptr },
    };
    for (const auto& [name, set] : cases)
    {
        const std::string expected = set != nullptr ? set->name : widest;
        EXPECT_EXIT (
            {
                ::setenv ("ZARVA_KERNELS", name, 1);
                std::fputs (kernels::active().name, stderr);
                std::exit (0);
            },
            testing::ExitedWithCode (0), "^" + expected + "$")
            << "ZARVA_KERNELS=" << name;
    }
}

} // namespace
} // namespace kelvo::dsp
