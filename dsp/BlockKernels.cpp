// The scalar kernels (the line kernels as vectors of one lane), and the choice of the
// set the engine runs.

#include "dsp/BlockKernels.h"

#include "dsp/BlockKernelLanes.h"
#include "dsp/ReverbMath.h"

namespace kelvo::dsp::kernels
{

#if defined(ZARVA_HAVE_SSE2_KERNELS)
extern const KernelSet sse2Kernels;
#endif
#if defined(ZARVA_HAVE_AVX2_KERNELS)
extern const KernelSet avx2Kernels;
#endif

namespace
{
template <typename Op>
void forEachValue (float* values, int count, Op op) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = op (values[i]);
}

float driveAndQuantiseOne (float x, DriveShape s) noexcept
{
    const float y = libmTanh (s.drive * x) / s.makeDown;
    return finiteOrZero (roundHalfAway (y * s.steps) / s.steps);
}

constexpr KernelSet scalarKernels {
    "scalar",
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return libmTanh (x); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return softSaturate (x); }); },
    [] (float* v, int count, DriveShape shape)
    { forEachValue (v, count, [shape] (float x) { return driveAndQuantiseOne (x, shape); }); },
    lanes::allpass<1, true>,
    lanes::allpass<1, false>,
    lanes::storeLine<1>
};

bool processorHasAvx2() noexcept
{
#if defined(ZARVA_HAVE_AVX2_KERNELS)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

const KernelSet* chooseKernels() noexcept
{
    if (const KernelSet* wide = avx2())
        return wide;
    if (const KernelSet* narrow = baseline())
        return narrow;
    return &scalarKernels;
}

} // namespace

const KernelSet& active() noexcept
{
    static const KernelSet* const chosen = chooseKernels();
    return *chosen;
}

const KernelSet& scalar() noexcept
{
    return scalarKernels;
}

const KernelSet* baseline() noexcept
{
#if defined(ZARVA_HAVE_SSE2_KERNELS)
    return &sse2Kernels;
#else
    return nullptr;
#endif
}

const KernelSet* avx2() noexcept
{
#if defined(ZARVA_HAVE_AVX2_KERNELS)
    static_cast<void> (avx2Kernels);
    return processorHasAvx2() ? &avx2Kernels : nullptr;
#else
    return nullptr;
#endif
}

} // namespace kelvo::dsp::kernels
