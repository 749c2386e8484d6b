// The scalar kernels (the line kernels as vectors of one lane), and the choice of the
// set the engine runs.

#include "dsp/BlockKernels.h"

// Must come before the include: the header names its namespace after this macro, which keeps these
// templates apart from copies built for other instruction sets.
#define ZARVA_LANES_ISA oneLane
#include "dsp/BlockKernelLanes.h"
#include "dsp/ReverbMath.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kelvo::dsp::kernels
{

#if defined(ZARVA_HAVE_SSE2_KERNELS)
extern const KernelSet sse2Kernels;
#endif
#if defined(ZARVA_HAVE_WIDE_KERNELS)
extern const KernelSet avx2Kernels;
extern const KernelSet avx512Kernels;
#endif

namespace
{
template <typename Op>
void forEachValue (float* values, int count, Op op) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = op (values[i]);
}

// Entries are positional and several share a signature, so swapping sin and cos would still
// compile. finiteOrZero supplies the zero that KernelSet promises for non-finite results. With N =
// 1, count % N is 0, so the line kernels never meet a partly valid vector.
constexpr KernelSet scalarKernels {
    "scalar",
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return libmTanh (x); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return softSaturate (x); }); },
    [] (float* v, int count, DriveShape shape)
    { forEachValue (v, count, [shape] (float x) { return finiteOrZero (driveAndQuantise (x, shape)); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return finiteOrZero (cassette (x)); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return std::sin (x); }); },
    [] (float* v, int count) { forEachValue (v, count, [] (float x) { return std::cos (x); }); },
    lanes::oneLane::allpass<1, true>,
    lanes::oneLane::allpass<1, false>,
    lanes::oneLane::storeLine<1>,
    lanes::oneLane::ringTaps<1>,
    lanes::oneLane::lineTaps<1>
};

// ZARVA_KERNELS names a set to run instead (scalar, sse2, avx2 or avx512), for
// benchmarks; a name this processor or build cannot run is ignored.
const KernelSet* namedKernels() noexcept
{
    const char* name = std::getenv ("ZARVA_KERNELS");
    if (name == nullptr)
        return nullptr;
    // An unavailable set comes back null, hence the test before strcmp. The match is exact: "AVX2"
    // finds nothing, and the automatic choice applies.
    for (const KernelSet* set : { &scalarKernels, baseline(), avx2(), avx512() })
        if (set != nullptr && std::strcmp (set->name, name) == 0)
            return set;
    return nullptr;
}

// Tries the override, then widest to narrowest. Ending on the scalar set keeps the result from
// being null, which active relies on.
const KernelSet* chooseKernels() noexcept
{
    if (const KernelSet* named = namedKernels())
        return named;
    if (const KernelSet* widest = avx512())
        return widest;
    if (const KernelSet* wide = avx2())
        return wide;
    if (const KernelSet* narrow = baseline())
        return narrow;
    return &scalarKernels;
}

} // namespace

float driveAndQuantise (float x, DriveShape shape) noexcept
{
    const float y = libmTanh (shape.drive * x) / shape.makeDown;
    // With drive 1, makeDown 1 and steps 4, x = 0.5 gives tanh 0.462, times 4 is 1.848, rounded to
    // 2, so 0.5 comes out. Non-finite results aren't replaced here; the scalar set wraps this call
    // for that.
    return roundHalfAway (y * shape.steps) / shape.steps;
}

const KernelSet& active() noexcept
{
    // Initialised once, even under concurrent first calls, so changing ZARVA_KERNELS later has no
    // effect.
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
#if defined(ZARVA_HAVE_WIDE_KERNELS)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? &avx2Kernels : nullptr;
#else
    return nullptr;
#endif
}

const KernelSet* avx512() noexcept
{
#if defined(ZARVA_HAVE_WIDE_KERNELS)
    __builtin_cpu_init();
    // All four must be present: with avx512f but no avx512dq this gives null, and chooseKernels
    // moves on to AVX2.
    const bool has = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
                     __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq");
    return has ? &avx512Kernels : nullptr;
#else
    return nullptr;
#endif
}

} // namespace kelvo::dsp::kernels
