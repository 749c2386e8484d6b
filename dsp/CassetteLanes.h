#pragma once

// The cassette character (kernels::cassette) on N lanes, looked up in the tables the
// scalar code builds: muLawStep's search on the magnitude's bits, then the output of
// the signed step. A NaN gives 0, as finiteOrZero makes it; every other float gives a
// finite output.

#include "dsp/BlockKernels.h"
#include "dsp/VectorLanes.h"

namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
{

template <int N>
inline typename Vec<N>::F cassette (typename Vec<N>::F x, const kernels::CassetteTables& tables) noexcept
{
    using F = typename Vec<N>::F;
    using I = typename Vec<N>::I;
    using T = MuLawThresholds;
    static_assert (T::refinements == 2);

    const I bits = bitCast<I> (x);
    const I magnitude = bits & 0x7fffffff;
    // Clamped to 1; a NaN's lane is replaced at the end.
    constexpr std::int32_t one = T::oneBits;
    const I m = select (magnitude > one, I {} + one, magnitude);

    // The thresholds rise, so m reaches the second above the bucket's first step only
    // if it reaches the first: both are read at once and each adds a step.
    const I first = gather<N, I> (tables.firstStep, m >> T::bucketShift);
    const I step =
        first - (m >= gather<N, I> (tables.atLeast + 1, first)) - (m >= gather<N, I> (tables.atLeast + 2, first));

    const I negative = (bits >> 24) & 128;
    const F y = gather<N, F> (tables.output, step | negative);
    return select (magnitude > 0x7f800000, F {}, y);
}

} // namespace kelvo::dsp::lanes::ZARVA_LANES_ISA
