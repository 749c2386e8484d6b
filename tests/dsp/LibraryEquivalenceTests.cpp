// The engine's stand-ins for C library functions against the library, compared bit
// for bit: the inline ones on every one of the 2^32 float bit patterns (NaNs,
// infinities, zeros and subnormals included), the vector sines and cosines on every
// float they work out and a sample of those they leave to the library. The same for
// the engine's own look-ups against what they stand for. The work is split across
// the machine's threads.

#include "EngineTestSupport.h"

#include "dsp/BlockKernels.h"
#include "dsp/LibmTanh.h"
#include "dsp/MuLawSteps.h"
#include "dsp/QualityModes.h"
#include "dsp/ReverbMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// Every vector kernel set this build has and this processor runs.
std::vector<const kernels::KernelSet*> vectorKernelSets()
{
    std::vector<const kernels::KernelSet*> sets;
    for (const auto* set : testing_support::runnableKernelSets())
        if (set != &kernels::scalar())
            sets.push_back (set);
    return sets;
}

// The library's functions, called through pointers so that the compiler can neither
// fold them nor swap in builtins of its own.
float (*volatile libraryTanh) (float) = [] (float x) { return std::tanh (x); };
float (*volatile libraryRound) (float) = [] (float x) { return std::round (x); };
float (*volatile librarySin) (float) = [] (float x) { return std::sin (x); };
float (*volatile libraryCos) (float) = [] (float x) { return std::cos (x); };
float (*volatile libraryMuLawStep) (float) = [] (float x) { return muLawStepByFormula (x); };
float (*volatile scalarCassette) (float) = [] (float x) { return finiteOrZero (kernels::cassette (x)); };

// Each of ours rewrites a batch of values in place; every one of them must give the
// reference's bits for every input.
using BatchFunction = std::function<void (float*, int)>;

struct Mismatch
{
    std::uint64_t count = 0;
    std::uint32_t firstInput = 0;
};

// The bit patterns first, first + stride, ... up to last.
struct BitRange
{
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t stride = 1;
};

// Runs the bit patterns of ranges through reference and each of ours, in batches split
// across the machine's threads, and counts the disagreements of each of ours.
std::vector<Mismatch> mismatchesOver (const std::vector<BitRange>& ranges, const std::vector<BatchFunction>& ours,
                                      float (*reference) (float))
{
    constexpr std::uint64_t batchSize = 4096;
    struct Batch
    {
        std::uint64_t first, stride, count;
    };
    std::vector<Batch> batches;
    for (const auto& r : ranges)
    {
        const std::uint64_t count = (std::uint64_t { r.last } - r.first) / r.stride + 1;
        for (std::uint64_t i = 0; i < count; i += batchSize)
            batches.push_back ({ r.first + i * r.stride, r.stride, std::min (batchSize, count - i) });
    }
    const unsigned threads = std::max (1u, std::thread::hardware_concurrency());

    std::vector<Mismatch> result (ours.size());
    std::mutex resultLock;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
    {
        workers.emplace_back (
            [&, t]
            {
                std::vector<Mismatch> local (ours.size());
                std::vector<float> inputs (batchSize), expected (batchSize), values (batchSize);
                for (size_t b = t; b < batches.size(); b += threads)
                {
                    const auto [first, stride, count] = batches[b];
                    inputs.resize (count);
                    for (std::uint64_t i = 0; i < count; ++i)
                    {
                        inputs[i] = floatFromBits (static_cast<std::uint32_t> (first + i * stride));
                        expected[i] = reference (inputs[i]);
                    }
                    for (size_t f = 0; f < ours.size(); ++f)
                    {
                        values = inputs;
                        ours[f](values.data(), static_cast<int> (count));
                        for (std::uint64_t i = 0; i < count; ++i)
                            if (bitsOf (values[i]) != bitsOf (expected[i]) && local[f].count++ == 0)
                                local[f].firstInput = bitsOf (inputs[i]);
                    }
                }
                const std::lock_guard<std::mutex> hold (resultLock);
                for (size_t f = 0; f < ours.size(); ++f)
                    if (local[f].count != 0)
                        result[f] = { result[f].count + local[f].count, local[f].firstInput };
            });
    }
    for (auto& w : workers)
        w.join();
    return result;
}

std::vector<Mismatch> mismatchesOverEveryFloat (const std::vector<BatchFunction>& ours, float (*reference) (float))
{
    return mismatchesOver ({ { 0u, 0xffffffffu } }, ours, reference);
}

template <typename Scalar>
BatchFunction eachValue (Scalar scalar)
{
    return [scalar] (float* values, int count)
    {
        for (int i = 0; i < count; ++i)
            values[i] = scalar (values[i]);
    };
}

// The tanh of every kernel set this machine can run.
TEST (LibraryEquivalence, EveryTanhEqualsTanhfOnEveryFloat)
{
    // The scalar set's tanh is the inline one, value by value.
    std::vector<std::string> names;
    std::vector<BatchFunction> ours;
    for (const auto* set : testing_support::runnableKernelSets())
    {
        names.emplace_back (set->name);
        ours.emplace_back (set->tanh);
    }

    const auto mismatches = mismatchesOverEveryFloat (ours, libraryTanh);
    for (size_t f = 0; f < ours.size(); ++f)
        EXPECT_EQ (mismatches[f].count, 0u)
            << names[f] << ", e.g. input bits 0x" << std::hex << mismatches[f].firstInput;
}

// The sines and cosines of every vector set, against the library as this process
// finds it: glibc picks a build of sinf and cosf with fused multiply-adds where the
// processor has them, and CTest runs this once more with the plain build forced. The
// scalar set calls the library itself.
//
// Every float below 128 in magnitude: all the lanes work out, and the range from 16,
// where the library's two builds part and the kernels hand every argument to it.
// Beyond, where ours and the reference alike call the library, every 61st float, and
// every float at the ends: the largest finite ones, the infinities, the NaNs.
TEST (LibraryEquivalence, EverySineAndCosineEqualsSinfAndCosf)
{
    struct Function
    {
        const char* name;
        void (*kernels::KernelSet::*kernel) (float*, int);
        float (*reference) (float);
    };
    const Function functions[] = { { "sin", &kernels::KernelSet::sin, librarySin },
                                   { "cos", &kernels::KernelSet::cos, libraryCos } };

    std::vector<BitRange> ranges;
    for (const std::uint32_t sign : { 0u, 0x80000000u })
        ranges.insert (ranges.end(), { { sign, sign | 0x42ffffffu },
                                       { sign | 0x43000000u, sign | 0x7fffffffu, 61 },
                                       { sign | 0x7f7fff00u, sign | 0x7f8000ffu },
                                       { sign | 0x7fffff00u, sign | 0x7fffffffu } });

    const auto sets = vectorKernelSets();
    if (sets.empty())
        GTEST_SKIP() << "this build has no vector kernels";

    for (const auto& f : functions)
    {
        std::vector<BatchFunction> ours;
        for (const auto* set : sets)
            ours.emplace_back (set->*f.kernel);
        const auto mismatches = mismatchesOver (ranges, ours, f.reference);
        for (size_t k = 0; k < sets.size(); ++k)
            EXPECT_EQ (mismatches[k].count, 0u)
                << f.name << " of " << sets[k]->name << ", e.g. input bits 0x" << std::hex << mismatches[k].firstInput;
    }
}

TEST (LibraryEquivalence, RoundHalfAwayEqualsRoundfOnEveryFloat)
{
    const auto mismatches =
        mismatchesOverEveryFloat ({ eachValue ([] (float x) { return roundHalfAway (x); }) }, libraryRound);
    EXPECT_EQ (mismatches[0].count, 0u) << "e.g. input bits 0x" << std::hex << mismatches[0].firstInput;
}

TEST (LibraryEquivalence, MuLawStepByThresholdsEqualsTheFormulaOnEveryFloat)
{
    const auto mismatches =
        mismatchesOverEveryFloat ({ eachValue ([] (float x) { return muLawStep (x); }) }, libraryMuLawStep);
    EXPECT_EQ (mismatches[0].count, 0u) << "e.g. input bits 0x" << std::hex << mismatches[0].firstInput;
}

// The vector sets look the cassette character up in tables; the scalar path works
// out the mu-law step and special-cases its zeros and NaN.
TEST (LibraryEquivalence, EveryCassetteKernelEqualsTheScalarPathOnEveryFloat)
{
    const auto sets = vectorKernelSets();
    if (sets.empty())
        GTEST_SKIP() << "this build has no vector kernels";

    std::vector<BatchFunction> ours;
    for (const auto* set : sets)
        ours.emplace_back (set->cassette);
    const auto mismatches = mismatchesOverEveryFloat (ours, scalarCassette);
    for (size_t k = 0; k < sets.size(); ++k)
        EXPECT_EQ (mismatches[k].count, 0u)
            << sets[k]->name << ", e.g. input bits 0x" << std::hex << mismatches[k].firstInput;
}

template <size_t mode>
float scalarDrive (float x)
{
    return finiteOrZero (kernels::driveAndQuantise (x, qualityModes[mode].drive));
}

// scalarDrive of every quality mode, by index.
template <size_t... modes>
constexpr std::array<float (*) (float), sizeof...(modes)> scalarDrives (std::index_sequence<modes...>)
{
    return { scalarDrive<modes>... };
}

// The vector sets settle most outputs from a quick estimate of tanh, which must come
// within its margin of the exact value wherever it is trusted; the scalar path works
// the drive out exactly. Every quality mode that drives.
TEST (LibraryEquivalence, EveryDriveKernelEqualsTheScalarPathOnEveryFloat)
{
    const auto sets = vectorKernelSets();
    if (sets.empty())
        GTEST_SKIP() << "this build has no vector kernels";

    constexpr auto references = scalarDrives (std::make_index_sequence<qualityModeCount>());
    int modesChecked = 0;
    for (size_t mode = 0; mode < references.size(); ++mode)
    {
        const auto& quality = qualityModes[mode];
        if (quality.shaping != Shaping::drive)
            continue;
        ++modesChecked;

        std::vector<BatchFunction> ours;
        for (const auto* set : sets)
            ours.emplace_back ([set, shape = quality.drive] (float* v, int n) { set->driveAndQuantise (v, n, shape); });
        const auto mismatches = mismatchesOverEveryFloat (ours, references[mode]);
        for (size_t k = 0; k < sets.size(); ++k)
            EXPECT_EQ (mismatches[k].count, 0u) << quality.hostName << ", " << sets[k]->name << ", e.g. input bits 0x"
                                                << std::hex << mismatches[k].firstInput;
    }
    EXPECT_GT (modesChecked, 0) << "no quality mode drives: the estimate went unchecked";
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

    EXPECT_EQ (muLawStep (1.0f), 127.0f);
    EXPECT_EQ (muLawStep (-0.5f), -111.0f); // 127 log1p (127.5) / log1p (255) = 111.2
    EXPECT_TRUE (std::signbit (muLawStep (-1.0e-6f)));
}

} // namespace
} // namespace kelvo::dsp
