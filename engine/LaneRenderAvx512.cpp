// Compiled with -mavx512f (CMakeLists.txt); called only where simd::canRun (Path::avx512).
#if defined(__x86_64__)

#include "engine/LaneRenderKernel.h"

ORVANE_LANE_RENDER_FOR (xsimd::avx512f)

#endif
