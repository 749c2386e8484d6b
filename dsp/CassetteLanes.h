#pragma once

// The cassette character (kernels::cassette) on N lanes, looked up in the tables the
// scalar code builds: the mu-law step from the magnitude's bits (muLawThresholds'
// buckets), then the output of the signed step. A NaN gives 0, as finiteOrZero makes it; every other float gives a
// finite output.

#include "dsp/BlockKernels.h"
#include "dsp/VectorLanes.h"

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

template <int N>
inline typename Vec<N>::F cassette (typename Vec<N>::F x, const MuLawThresholds& steps,
                                    const kernels::CassetteTables& tables) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    using T = MuLawThresholds;

    const I bits = bitCast<I> (x);
    const I magnitude = bits & 0x7fffffff;
    // Clamped to 1; a NaN's lane is replaced at the end.
    constexpr std::int32_t one = T::oneBits;
    const I m = select (magnitude > one, I {} + one, magnitude);

    const I entry = gather<N, I> (steps.bucket.data(), m >> T::bucketShift);
    const I offset = m & ((1 << T::bucketShift) - 1);
    const I step = (entry >> T::stepShift) - (offset >= (entry & ((1 << T::stepShift) - 1)));

    const I negative = (bits >> 24) & 128;
    const F y = gather<N, F> (tables.output, step | negative);
    return select (magnitude > 0x7f800000, F {}, y);
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
