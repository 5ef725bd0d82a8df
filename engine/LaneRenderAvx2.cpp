// Compiled with -mavx2 (CMakeLists.txt); called only where simd::canRun (Path::avx2).
#if defined(__x86_64__)

#include "engine/LaneRenderKernel.h"

ORVANE_LANE_RENDER_FOR (xsimd::avx2)

#endif
