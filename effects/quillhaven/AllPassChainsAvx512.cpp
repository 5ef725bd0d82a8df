// Compiled with -mavx512f (CMakeLists.txt); called only where simd::canRun (Path::avx512).
#if defined(__x86_64__)

#include "effects/quillhaven/AllPassChains.h"

#include "effects/quillhaven/AllPassChainsKernel.h"

namespace quillhaven::reverb
{

void allPassChainsAvx512 (float* m0, float* m1, float* in0, float* in1, int n) noexcept
{
    runAllPassChains<xsimd::avx512f> (m0, m1, in0, in1, n);
}

} // namespace quillhaven::reverb

#endif
