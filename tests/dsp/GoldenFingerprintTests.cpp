// Golden fingerprints: a fixed input through a table of settings at two sample
// rates, hashed over the output's bit patterns. Any change to a constant, a
// rounding or the order of an operation in the engine changes a checksum.
//
// The checksums were produced by this engine and pin its sound. After an intended
// change of sound, regenerate them with
//     ZARVA_PRINT_FINGERPRINTS=1 build/tests/zarva_dsp_tests --gtest_filter='GoldenFingerprint.*'
// which prints every row's checksum, and paste the printed values into the table.
// The engine calls the C library's single-precision tanh, cos, sin, log1p and exp2,
// so the checksums belong to the math library they were made with (glibc, x86-64).

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

// FNV-1a, 64 bits, over the little-endian bytes of each sample's bit pattern.
std::uint64_t fingerprint (const std::vector<StereoFrame>& frames)
{
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash] (float v)
    {
        const std::uint32_t bits = bitsOf (v);
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ULL;
        }
    };
    for (const auto& f : frames)
    {
        add (f.left);
        add (f.right);
    }
    return hash;
}

// An impulse, a noise burst from a fixed-seed generator, its tail, and a second
// burst after two seconds, when every oscillator at full modulation has wrapped.
std::vector<StereoFrame> fingerprintInput()
{
    std::vector<StereoFrame> frames (120000);
    frames[0] = { 1.0f, 0.5f };
    Lcg rng { 2024 };
    for (size_t i = 2000; i < 6000; ++i)
        frames[i] = { 0.4f * rng.bipolar(), 0.4f * rng.bipolar() };
    for (size_t i = 100000; i < 104000; ++i)
        frames[i] = { 0.4f * rng.bipolar(), 0.4f * rng.bipolar() };
    return frames;
}

struct Row
{
    const char* name;
    std::function<void (ReverbSettings&)> set;
    int freezeFromBlock; // -1: never
    std::uint64_t at44100;
    std::uint64_t at48000;
};

const Row rows[] = {
    { "defaults", [] (ReverbSettings&) {}, -1, 0xa80c82b3a0cf128fULL, 0x5e015ebcab4fbeb3ULL },
    { "clean", [] (ReverbSettings& s) { s.quality = 0.0f; }, -1, 0x7f00d0022c29d765ULL, 0x34e1f1566350b877ULL },
    { "sunny tape", [] (ReverbSettings& s) { s.quality = 2.0f; }, -1, 0xf5f5f2084579d980ULL, 0xe900aca75a0d9bb7ULL },
    { "scorched cassette", [] (ReverbSettings& s) { s.quality = 3.0f; }, -1, 0x5e36915e5d4a3c37ULL,
      0x98e293d65113748cULL },
    { "full modulation", [] (ReverbSettings& s) { s.mod = 1.0f; }, -1, 0x788ab17278338cb1ULL, 0xa426a3a61ebb4d0cULL },
    // At 48 kHz this row shows the chorus phase added in single precision: with the
    // sum formed in double, its checksum there was 0x8f221199aaa0b1c3.
    { "slight modulation", [] (ReverbSettings& s) { s.mod = 0.2f; }, -1, 0xec16dd6ed9bae1cbULL, 0x07dc77702c05080eULL },
    // At size 1 the first all-pass reads where the smear writes, and the smear reads
    // from offset 1 up. Before that rule its checksums were 0x991ea278a1874a03 and
    // 0x51f0e65cbb929dfa.
    { "largest room, full modulation",
      [] (ReverbSettings& s)
      {
          s.size = 1.0f;
          s.mod = 1.0f;
      },
      -1, 0x154cff4763f1c1afULL, 0x098e92392d0f6267ULL },
    { "half modulation with predelay",
      [] (ReverbSettings& s)
      {
          s.mod = 0.5f;
          s.predelay = 30.0f;
      },
      -1, 0x2e80f4b54a75c408ULL, 0x1b41d005f407d145ULL },
    { "freeze engaged after ten blocks", [] (ReverbSettings& s) { s.time = 0.9f; }, 10, 0x2999013cb188a575ULL,
      0x7f36b52e13f2d375ULL },
    { "smallest room, full diffusion, darkest, hot",
      [] (ReverbSettings& s)
      {
          s.size = 0.0f;
          s.diffusion = 1.0f;
          s.tone = 0.0f;
          s.time = 0.9f;
          s.lowcut = 1000.0f;
          s.pregain = 4.0f;
      },
      -1, 0xe9affc71b8953587ULL, 0x330506603ec91c3bULL },
    { "largest room, no diffusion, brightest, wet only",
      [] (ReverbSettings& s)
      {
          s.size = 1.0f;
          s.diffusion = 0.0f;
          s.tone = 1.0f;
          s.time = 0.9f;
          s.lowcut = 20.0f;
          s.dry = 0.0f;
          s.wet = 2.0f;
      },
      -1, 0x0e96b0b2abfb1a46ULL, 0x3213184fc9a0fda9ULL },
};

std::uint64_t render (const Row& row, double rate, const kernels::KernelSet& kernelSet)
{
    VaporaReverb engine;
    engine.useKernels (kernelSet);
    engine.prepare (rate);
    ReverbSettings settings;
    row.set (settings);

    auto frames = fingerprintInput();
    constexpr size_t blockSize = 512;
    for (size_t start = 0, block = 0; start < frames.size(); start += blockSize, ++block)
    {
        settings.freeze = row.freezeFromBlock >= 0 && block >= size_t (row.freezeFromBlock) ? 1.0f : 0.0f;
        engine.updateSettings (settings);
        engine.process (frames.data() + start, int (std::min (blockSize, frames.size() - start)));
    }
    return fingerprint (frames);
}

TEST (GoldenFingerprint, EveryRowMatchesItsChecksumAtBothRates)
{
    const bool print = std::getenv ("ZARVA_PRINT_FINGERPRINTS") != nullptr;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto at44100 = render (row, 44100.0, kernels::active());
        const auto at48000 = render (row, 48000.0, kernels::active());
        if (print)
            std::printf ("%-50s 0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL\n", row.name, at44100, at48000);
        EXPECT_EQ (at44100, row.at44100);
        EXPECT_EQ (at48000, row.at48000);
    }
}

// The engine sounds the same on every processor: each other set of kernels gives every
// checksum too.
TEST (GoldenFingerprint, EveryKernelSetGivesTheSameChecksums)
{
    for (const auto* set : runnableKernelSets())
    {
        if (set == &kernels::active())
            continue; // the test above has rendered it
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (set->name) + ", " + row.name);
            EXPECT_EQ (render (row, 44100.0, *set), row.at44100);
            EXPECT_EQ (render (row, 48000.0, *set), row.at48000);
        }
    }
}

} // namespace
} // namespace kelvo::dsp
