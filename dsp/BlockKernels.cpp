// The scalar kernels, and the choice of the set the engine runs.

#include "dsp/BlockKernels.h"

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
    "scalar", [] (float* v, int count) { forEachValue (v, count, [] (float x) { return libmTanh (x); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return softSaturate (x); }); },
    [] (float* v, int count, DriveShape shape)
    { forEachValue (v, count, [shape] (float x) { return driveAndQuantiseOne (x, shape); }); }
};

bool processorHasAvx2() noexcept
{
#if defined(ZARVA_HAVE_AVX2_KERNELS)
    __builtin_cpu_init(); // may run before the library's own initialisers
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

const KernelSet* const chosenKernels = chooseKernels();
} // namespace

const KernelSet& active() noexcept
{
    return *chosenKernels;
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
