#pragma once

// Helpers the engine tests share: the kernel sets to run, bit comparisons, a fixed
// random sequence and a block loop like the processor's.

#include "dsp/BlockKernels.h"
#include "dsp/VaporaReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvo::dsp
{

namespace testing_support
{
// Every kernel set this build has and this processor runs, the scalar one first.
inline std::vector<const kernels::KernelSet*> runnableKernelSets()
{
    std::vector<const kernels::KernelSet*> sets { &kernels::scalar() };
    for (const auto* set : { kernels::baseline(), kernels::avx2(), kernels::avx512() })
        if (set != nullptr)
            sets.push_back (set);
    return sets;
}

inline float saturated (float x)
{
    return std::tanh (1.15f * x) / 1.15f;
}
inline const float saturationLimit = std::tanh (4.6f) / 1.15f;

inline std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// A fixed-seed generator whose sequence is the same on every platform and library.
struct Lcg
{
    std::uint64_t state;

    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t> (state >> 33);
    }

    // Uniform in [-1, 1), exact in single precision.
    float bipolar()
    {
        return static_cast<float> (static_cast<int> (next() >> 7) - (1 << 23)) / static_cast<float> (1 << 23);
    }

    // Uniform in [lo, hi].
    float between (float lo, float hi) { return lo + (hi - lo) * static_cast<float> (next() >> 8) / 16777215.0f; }
};

// Runs frames through the engine as the processor does: settings before every block.
inline std::vector<StereoFrame> runBlocks (VaporaReverb& engine, const ReverbSettings& settings,
                                           std::vector<StereoFrame> frames, int blockSize = 512)
{
    for (size_t start = 0; start < frames.size(); start += static_cast<size_t> (blockSize))
    {
        const size_t count = std::min (static_cast<size_t> (blockSize), frames.size() - start);
        engine.updateSettings (settings);
        engine.process (frames.data() + start, static_cast<int> (count));
    }
    return frames;
}

} // namespace testing_support

} // namespace kelvo::dsp
