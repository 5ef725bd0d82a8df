// Compiled with -mavx2 (CMakeLists.txt); called only where simd::canRun (Path::avx2).
#if defined(__x86_64__)

#include "effects/quillhaven/EchoPassesKernel.h"

namespace quillhaven::echo
{

Passes passesAvx2() noexcept
{
    return passesOf<FastMaths, xsimd::avx2>();
}

} // namespace quillhaven::echo

#endif
