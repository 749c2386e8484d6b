// The kernels on eight lanes of AVX2. This file alone is compiled for AVX2, and only
// runs once the processor has said it has it.

#define ZARVA_LANES_ISA avx2
#include "dsp/BlockKernelLanes.h"

namespace kelvo::dsp::kernels
{

extern const KernelSet avx2Kernels = lanes::avx2::kernelSet<8> ("avx2");

} // namespace kelvo::dsp::kernels
