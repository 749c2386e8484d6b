#pragma once

// What the engine benchmarks share: the engine's types, the rate and block size a
// host would run it at, and denormals flushed as the processor flushes them.

#include "dsp/VaporaReverb.h"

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
} // namespace kelvo::bench
