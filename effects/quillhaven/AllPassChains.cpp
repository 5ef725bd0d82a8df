/*
 * Instantiates the all-pass kernel on four lanes and picks, for a given path, which build's
 * function pointer the caller gets.
 */
#include "effects/quillhaven/AllPassChains.h"

#include "effects/quillhaven/AllPassChainsKernel.h"
#include "effects/quillhaven/Simd.h"

namespace quillhaven::reverb
{

void allPassChainsBase (float* m0, float* m1, float* in0, float* in1, int n) noexcept
{
    runAllPassChains<simd::Arch4> (m0, m1, in0, in1, n);
}

AllPassChains allPassChainsFor (simd::Path path) noexcept
{
#if defined(__x86_64__)
    switch (path)
    {
    case simd::Path::avx2:
        return allPassChainsAvx2;
    case simd::Path::avx512:
        return allPassChainsAvx512;
    case simd::Path::base:
        break;
    }
#else
    (void) path;
#endif
    // Also reached off x86-64, where the wider builds are compiled out, whatever path was asked
    // for.
    return allPassChainsBase;
}

} // namespace quillhaven::reverb
