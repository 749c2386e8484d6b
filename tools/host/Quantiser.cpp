/*
 * Scales, dithers, rounds and clips one sample per call; a 16-bit sample advances the shared
 * generator twice, so the order of calls fixes the output.
 */
#include "host/Quantiser.h"

#include <algorithm>
#include <cmath>

namespace zarva::host
{
std::int32_t Quantiser::next (float sample)
{
    const double fullScale = bits == 16 ? 32768.0 : 8388608.0;
    const double dither = bits == 16 ? triangularDither() : 0.0;
    const double scaled = std::floor (static_cast<double> (sample) * fullScale + dither + 0.5);
    // At 16 bits a sample of 1.0 scales to 32768 and is clipped to 32767.
    return static_cast<std::int32_t> (std::clamp (scaled, -fullScale, fullScale - 1.0));
}

// xorshift32
double Quantiser::uniform()
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double> (state >> 8) / 16777216.0;
}
} // namespace zarva::host
