// Compiled with -mavx2 (CMakeLists.txt); called only where simd::canRun (Path::avx2).
#if defined(__x86_64__)

#include "effects/EnsemblePassesKernel.h"

namespace orvane::ensemble
{

Passes passesAvx2() noexcept
{
    return passesOf<quillhaven::FastMaths, xsimd::avx2>();
}

} // namespace orvane::ensemble

#endif
