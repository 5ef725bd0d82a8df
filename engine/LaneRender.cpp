/*
 * Sends a run of samples to the vector kernel built for the instruction set the block names, with
 * the filter type already fixed at compile time.
 */
#include "engine/LaneRenderKernel.h"

// The wider sets are compiled in their own files, with their own instructions.
#if defined(__x86_64__) || defined(__i386__)
ORVANE_LANE_RENDER_FOR (xsimd::avx2, extern)
ORVANE_LANE_RENDER_FOR (xsimd::avx512f, extern)
#endif
ORVANE_LANE_RENDER_FOR (quillhaven::simd::Arch4)

namespace orvane
{

template <int filterType>
void Engine::renderLanes (const Block& b,
                          const FilterFrame& frame,
                          const float* lfoValues,
                          int count,
                          float* left,
                          float* right) noexcept
{
    using quillhaven::simd::Path;
    // The path was settled once for the whole call, so this costs one branch per run, not per
    // sample.
    switch (b.lanePath)
    {
#if defined(__x86_64__) || defined(__i386__)
    case Path::avx512:
        return renderLanesOn<xsimd::avx512f, filterType> (b, frame, lfoValues, count, left, right);
    case Path::avx2:
        return renderLanesOn<xsimd::avx2, filterType> (b, frame, lfoValues, count, left, right);
#endif
    // Every other path value lands here, as do all of them on processors without the cases above.
    default:
        return renderLanesOn<quillhaven::simd::Arch4, filterType> (b, frame, lfoValues, count, left,
                                                                   right);
    }
}

// The template's body is visible only in this file, so callers elsewhere link against these four
// instantiations.
template void Engine::renderLanes<0> (
    const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;
template void Engine::renderLanes<1> (
    const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;
template void Engine::renderLanes<2> (
    const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;
// The kernel treats 3 as its final else, so a new type needs its own branch there too.
template void Engine::renderLanes<3> (
    const Block&, const FilterFrame&, const float*, int, float*, float*) noexcept;

} // namespace orvane
