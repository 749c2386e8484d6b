// The kernels on four lanes of SSE2, part of every x86-64 processor.

#define ZARVA_LANES_ISA sse2
#include "dsp/BlockKernelLanes.h"

namespace kelvo::dsp::kernels
{

extern const KernelSet sse2Kernels = lanes::sse2::kernelSet<4> ("sse2");

} // namespace kelvo::dsp::kernels
