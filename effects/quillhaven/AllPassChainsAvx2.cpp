// Compiled with -mavx2 (CMakeLists.txt); called only where simd::canRun (Path::avx2).
#if defined(__x86_64__)

#include "effects/quillhaven/AllPassChains.h"

#include "effects/quillhaven/AllPassChainsKernel.h"

namespace quillhaven::reverb
{

void allPassChainsAvx2 (float* m0, float* m1, float* in0, float* in1, int n) noexcept
{
    runAllPassChains<xsimd::avx2> (m0, m1, in0, in1, n);
}

} // namespace quillhaven::reverb

#endif
