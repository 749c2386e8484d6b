// The kernels on four lanes of SSE2, part of every x86-64 processor.

#include "dsp/BlockKernelLanes.h"

namespace kelvo::dsp::kernels
{

extern const KernelSet sse2Kernels = lanes::kernelSet<4> ("sse2");

} // namespace kelvo::dsp::kernels
