// The kernels on sixteen lanes of AVX-512. This file alone is compiled for AVX-512,
// and only runs once the processor has said it has it.

#define ZARVA_LANES_ISA avx512
#include "dsp/BlockKernelLanes.h"

namespace kelvo::dsp::kernels
{

extern const KernelSet avx512Kernels = lanes::avx512::kernelSet<16> ("avx512");

} // namespace kelvo::dsp::kernels
