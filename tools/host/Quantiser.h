#pragma once

#include <cstdint>

namespace zarva::host
{
// Float samples to integers of 16 bits, with triangular (TPDF) dither of one LSB
// either side, or of 24 bits, rounded. Ours rather than the file library's
// conversion, which neither dithers nor rounds the way a render must repeat.
class Quantiser final
{
public:
    explicit Quantiser (int bitsIn)
        : bits (bitsIn)
    {
    }

    // The sample as a signed integer of `bits`, clipped to its range.
    std::int32_t next (float sample);

private:
    // The sum of two independent uniform values in [-0.5, 0.5): triangular over (-1, 1) LSB.
    double triangularDither() { return uniform() + uniform() - 1.0; }
    double uniform();

    int bits;
    std::uint32_t state = 0x2545f491u; // a fixed seed, so a render is repeatable byte for byte
};
} // namespace zarva::host
