// Golden fingerprints: a fixed input through a table of settings at two sample
// rates, hashed over the output's bit patterns. Any change to a constant, a
// rounding or the order of an operation in the engine changes a checksum.
//
// The checksums were produced by this engine and pin its sound. After an intended
// change of sound, regenerate them with
//     ZARVA_PRINT_FINGERPRINTS=1 ./build-engine/tests/zarva_dsp_tests --gtest_filter='GoldenFingerprint.*'
// which prints every row's checksum, and paste the printed values into the table.

#include "ReverbProbe.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    const auto add = [&hash] (float v) {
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

// An impulse, a noise burst from a fixed-seed generator, then the tail.
std::vector<StereoFrame> fingerprintInput()
{
    std::vector<StereoFrame> frames (30000);
    frames[0] = { 1.0f, 0.5f };
    Lcg rng { 2024 };
    for (size_t i = 2000; i < 6000; ++i)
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
    { "defaults", [] (ReverbSettings&) {}, -1, 0x7c7f08242017c6feULL, 0x6122fc7e5dd70121ULL },
    { "clean", [] (ReverbSettings& s) { s.quality = 0.0f; }, -1, 0x5977e1d2039ecb25ULL, 0x4ea7841cf68fc76aULL },
    { "sunny tape", [] (ReverbSettings& s) { s.quality = 2.0f; }, -1, 0xd5c759e0b2bc2880ULL, 0x296debf9c40b391bULL },
    { "scorched cassette", [] (ReverbSettings& s) { s.quality = 3.0f; }, -1, 0xb5b116b7bbc6de57ULL, 0x8ae8327e9c35bfc0ULL },
    { "full modulation", [] (ReverbSettings& s) { s.mod = 1.0f; }, -1, 0xf369f378b2f7aadeULL, 0xc07823f85ba9c8f3ULL },
    // At size 1 the first all-pass reads where the smear writes.
    { "largest room, full modulation",
      [] (ReverbSettings& s) {
          s.size = 1.0f;
          s.mod = 1.0f;
      },
      -1, 0x27ad22a9a663f1b2ULL, 0x2214fe707f5907dfULL },
    { "half modulation with predelay",
      [] (ReverbSettings& s) {
          s.mod = 0.5f;
          s.predelay = 30.0f;
      },
      -1, 0x60e963cb0945cd19ULL, 0x098d2a01b4c4fbd1ULL },
    { "freeze engaged after ten blocks", [] (ReverbSettings& s) { s.time = 0.9f; }, 10, 0x1d29209609f56020ULL, 0xf8e839bb38eba96dULL },
    { "smallest room, full diffusion, darkest, hot",
      [] (ReverbSettings& s) {
          s.size = 0.0f;
          s.diffusion = 1.0f;
          s.tone = 0.0f;
          s.time = 0.9f;
          s.lowcut = 1000.0f;
          s.pregain = 4.0f;
      },
      -1, 0x8647f5019e1fb639ULL, 0xc26828f1ea97089aULL },
    { "largest room, no diffusion, brightest, wet only",
      [] (ReverbSettings& s) {
          s.size = 1.0f;
          s.diffusion = 0.0f;
          s.tone = 1.0f;
          s.time = 0.9f;
          s.lowcut = 20.0f;
          s.dry = 0.0f;
          s.wet = 2.0f;
      },
      -1, 0xc68314504b7d130bULL, 0xb03e65aa2f386fecULL },
};

std::uint64_t render (const Row& row, double rate)
{
    VaporaReverb engine;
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
        const auto at44100 = render (row, 44100.0);
        const auto at48000 = render (row, 48000.0);
        if (print)
            std::printf ("%-50s 0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL\n", row.name, at44100, at48000);
        EXPECT_EQ (at44100, row.at44100);
        EXPECT_EQ (at48000, row.at48000);
    }
}

} // namespace
} // namespace kelvo::dsp
