#pragma once

// What the engine benchmarks share: the engine's types, the rate and block size a
// host would run it at, and denormals flushed as the processor flushes them.

#include "dsp/VaporaReverb.h"

#include <cstdint>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvo::bench
{
using dsp::ReverbSettings;
using dsp::StereoFrame;
using dsp::VaporaReverb;

inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;

// The benchmarks flush denormals to zero unless told otherwise.
inline void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // FTZ | DAZ
#endif
}

// Half-scale white noise from a fixed seed, the same on every run.
inline std::vector<StereoFrame> noiseFrames (int frames)
{
    std::vector<StereoFrame> out (static_cast<size_t> (frames));
    std::uint32_t state = 12345u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    };
    for (auto& f : out)
        f = { 0.5f * next(), 0.5f * next() };
    return out;
}
} // namespace kelvo::bench
