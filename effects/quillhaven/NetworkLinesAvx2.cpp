// Compiled with -mavx2 (CMakeLists.txt); called only where simd::canRun (Path::avx2).
#if defined(__x86_64__)

#include "effects/quillhaven/Flush.h"
#include "effects/quillhaven/Interpolation.h"
#include "effects/quillhaven/Maths.h"
#include "effects/quillhaven/NetworkLines.h"

#include <cstdint>

/*  Nothing here may call an inline function that the other files of the library also compile
    (with other instructions), or the linker could keep this file's copy for everyone: of the
    headers, only their constants are used and their templates on the lane types, which carry the
    instruction set in their types (the wide_kernels test checks it). */

namespace quillhaven::reverb
{

namespace
{
using Lanes = simd::Floats<xsimd::avx2>;
using IntLanes = simd::Ints<xsimd::avx2>;
using Index = xsimd::batch<std::uint32_t, xsimd::avx2>;

template <std::uint32_t... i> Lanes shuffled (Lanes x) noexcept
{
    return xsimd::swizzle (x.v, xsimd::batch_constant<Index, i...>());
}

Lanes lanes (float a, float b, float c, float d, float e, float f, float g, float h) noexcept
{
    alignas (32) const float values[8] = { a, b, c, d, e, f, g, h };
    return Lanes::Batch::load_aligned (values);
}

/** The Hadamard mix of the eight lines in the four-lane loop's butterfly order: within pairs,
    across the pairs of each half, across the halves; a difference is a sum with a negated
    operand, which is the same rounding. */
Lanes mixHadamard (Lanes v) noexcept
{
    v = shuffled<0, 0, 2, 2, 4, 4, 6, 6> (v)
        + shuffled<1, 1, 3, 3, 5, 5, 7, 7> (v) * lanes (1, -1, 1, -1, 1, -1, 1, -1);
    v = shuffled<0, 1, 0, 1, 4, 5, 4, 5> (v)
        + shuffled<2, 3, 2, 3, 6, 7, 6, 7> (v) * lanes (1, 1, -1, -1, 1, 1, -1, -1);
    v = shuffled<0, 1, 2, 3, 0, 1, 2, 3> (v)
        + shuffled<4, 5, 6, 7, 4, 5, 6, 7> (v) * lanes (1, 1, 1, 1, -1, -1, -1, -1);
    return v * kInvSqrt8;
}

/** readCubicLanes on the eight lines, all at the same write index. Inlined, as finishSample
    below: as calls, once a sample each, they cost the reverb a few per cent. */
[[gnu::always_inline]] inline Lanes
readCubic (const float* lines, IntLanes lineStarts, int length, int write, Lanes delay) noexcept
{
    const auto [index, t] = cubicPoint (length, IntLanes (write), delay);
    return cubicAt8 (lines, lineStarts + index, t);
}
} // namespace

bool networkLinesAvx2 (NetworkLines& state,
                       const float (*held)[4],
                       const float* diffL,
                       const float* diffR,
                       int m,
                       float* outL,
                       float* outR) noexcept
{
    using namespace simd;
    const int length = state.length;
    const float maxDelay = (float) (length - 4);
    alignas (32) float delays[kMaxLinesStretch][8];
    float nearest;
    {
        Lanes phase = Lanes::load (state.phase);
        const Lanes step = Lanes::load (state.phaseStep);
        const Lanes base = Lanes::load (state.baseDelay);
        Lanes nearest8 = maxDelay;
        for (int j = 0; j < m; ++j)
        {
            phase = phase + step;
            phase = select (phase >= 1.0f, phase - 1.0f, phase);
            const Lanes delay =
                modulatedDelay<FastMaths> (base, phase, state.modDepthSamples, maxDelay);
            delay.store (delays[j]);
            nearest8 = min (nearest8, delay);
        }
        phase.store (state.phase);
        nearest = smallestLane (nearest8); // never NaN: modulatedDelay sends it to 1
    }

    float* const lines = state.lines;
    const int stride = state.stride;
    alignas (32) std::int32_t starts[8];
    for (int k = 0; k < 8; ++k)
        starts[k] = k * stride;
    const IntLanes lineStarts = IntLanes::load (starts);
    const Lanes gain = Lanes::load (state.decayGain);
    Lanes damping = Lanes::load (state.damping);
    int w = state.write;
    bool isSwept = false;

    // Everything of a sample after its taps; the taps' own sums make its outputs.
    const auto finishSample = [&](int j, Lanes tap) __attribute__ ((always_inline))
    {
        // Frozen, the loop gain goes to 1 and the damping steps aside, so the tail holds still.
        const float fz = held[j][0];
        damping += (tap - damping) * state.dampingStep;
        Lanes v = (gain + (1.0f - gain) * fz) * (damping + (tap - damping) * fz);
        v = mixHadamard (v);

        const float inject0 = 0.5f * diffL[j], inject1 = 0.5f * diffR[j];
        const Lanes inject =
            lanes (inject0, inject1, -inject0, -inject1, inject0, inject1, -inject0, -inject1);
        v = flushTiny (softLimitLanes<FastMaths> (v + inject));

        alignas (32) float written[8], taps[8];
        v.store (written);
        for (int k = 0; k < 8; ++k)
            lines[k * stride + w + 1] = written[k];
        // The guard copies (writeGuarded).
        if (w == length - 1)
            for (int k = 0; k < 8; ++k)
                lines[k * stride] = written[k];
        else if (w < 2)
            for (int k = 0; k < 8; ++k)
                lines[k * stride + length + 1 + w] = written[k];
        if (++w == length)
            w = 0;

        tap.store (taps);
        outL[j] = kTapGain * (taps[0] - taps[2] + taps[4] - taps[6]);
        outR[j] = kTapGain * (taps[1] - taps[3] + taps[5] - taps[7]);

        if (--state.flushCountdown <= 0)
        {
            state.flushCountdown = kFlushInterval;
            damping = flushTiny (damping);
            isSwept = true;
        }
    };

    // Each sample's chain, from its taps to its writes, is long. While every delay of the chunk
    // reaches back past the chunk's own writes, the taps all come first, and what is left of a
    // sample no longer waits on its reads.
    if (nearest >= (float) (m + 8))
    {
        alignas (32) float taps[kMaxLinesStretch][8];
        for (int j = 0, at = w; j < m; ++j)
        {
            readCubic (lines, lineStarts, length, at, Lanes::load (delays[j])).store (taps[j]);
            if (++at == length)
                at = 0;
        }
        for (int j = 0; j < m; ++j)
            finishSample (j, Lanes::load (taps[j]));
    }
    else
    {
        for (int j = 0; j < m; ++j)
            finishSample (j, readCubic (lines, lineStarts, length, w, Lanes::load (delays[j])));
    }

    damping.store (state.damping);
    state.write = w;
    return isSwept;
}

} // namespace quillhaven::reverb

#endif
