#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The processor runs the engine with denormals flushed to zero; the benchmarks do
// the same unless told otherwise.
inline void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // FTZ | DAZ
#endif
}
