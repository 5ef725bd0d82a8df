#pragma once

#include "effects/quillhaven/Maths.h"
#include "engine/Waveform.h"
#include "engine/Wavetables.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace orvane::lanes
{

/*  waveform() on four voices at once, one family per instantiation (the family is a per-block
    choice, the same for every lane). Every branch of the scalar form becomes a lane select with
    the same arithmetic in the same order, so a lane gives exactly what waveform() gives, except
    where a sine is involved: FastMaths takes the same float argument and lands within about an
    ulp of the library's sine.

    Two steps of waveform() are left out because the callers make them identities: the phase is
    already within 0..1 (the voice render keeps every phase there, and x - floor (x) returns such
    an x unchanged) and the shape already within 0..1 (clamped with the LFO offset). */

using quillhaven::simd::Float4;
using quillhaven::simd::Int4;
using quillhaven::simd::Mask4;

/** x - floor (x) for -1 <= x < 1, where it is one conditional addition: the same single rounding
    as the subtraction of floor (x) = -1. */
inline Float4 wrapAboveMinusOne (Float4 x) noexcept
{
    return quillhaven::simd::select (x < 0.0f, x + 1.0f, x);
}

/** x - floor (x) for 0 <= x < 2: one conditional subtraction, exact like the scalar form's. */
inline Float4 wrapBelowTwo (Float4 x) noexcept
{
    return quillhaven::simd::select (x >= 1.0f, x - 1.0f, x);
}

/** polyBlep on four lanes. The division is paid only when a lane is within one increment of its
    step, which is a few samples per cycle. */
inline Float4 polyBlep (Float4 t, Float4 dt) noexcept
{
    using namespace quillhaven::simd;
    const Mask4 isAfter = t < dt;
    const Mask4 isBefore = t > 1.0f - dt;
    if (! (isAfter | isBefore).any())
        return 0.0f;

    const Float4 x = select (isAfter, t, t - 1.0f) / dt;
    const Float4 after = 2.0f * x - x * x - 1.0f;
    const Float4 before = x * x + 2.0f * x + 1.0f;
    return select (isAfter, after, select (isBefore, before, 0.0f));
}

/** The wavetables again, each table followed by a copy of its first sample, so that a read finds
    its two neighbours side by side and never wraps. Built by the first call, which prepare makes
    (Engine::prepare), never the audio thread. */
inline const float* guardedWavetables()
{
    static const std::vector<float> samples = []
    {
        constexpr int numTables = Wavetables::numFrames * Wavetables::numLevels;
        constexpr int size = Wavetables::tableSize;
        const auto& tables = Wavetables::get();
        std::vector<float> guarded ((size_t) numTables * (size + 1));
        for (int t = 0; t < numTables; ++t)
        {
            const float* table = tables.samples.data() + (size_t) t * size;
            std::copy (table, table + size, guarded.begin() + (std::ptrdiff_t) t * (size + 1));
            guarded[(size_t) t * (size + 1) + size] = table[0];
        }
        return guarded;
    }();
    return samples.data();
}

/** The WAVE family's two frames and their mix for four lanes: a function of the shape only, so
    the same for every unison copy of a voice. frame9 is the frame times 9, the first table of it.
 */
struct WaveFrames
{
    Int4 frameA9, frameB9;
    Float4 mix;
};

inline WaveFrames wavetableFrames (Float4 s) noexcept
{
    using namespace quillhaven::simd;
    const Float4 pos = s * 7.0f;
    const Int4 whole = truncateToInt (pos);
    const Int4 frameA = select (whole < Int4 (7), whole, Int4 (7));
    const Int4 frameB = select (whole < Int4 (6), whole, Int4 (6)) + Int4 (1);
    return { shiftLeft<3> (frameA) + frameA, shiftLeft<3> (frameB) + frameB,
             pos - toFloat (frameA) };
}

/** The WAVE family: the level per lane, then each lane's two neighbours in each frame. */
inline Float4 wavetable (Float4 t, Float4 inc, const WaveFrames& frames) noexcept
{
    using namespace quillhaven::simd;
    const Float4 harmonics = 0.45f / select (inc < 0.000001f, 0.000001f, inc);
    // Each comparison that holds is -1 as an integer: eight of them count the level down.
    Int4 level (8);
    for (const float h : { 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f, 256.0f })
        level = level + asInt (harmonics >= h);

    Float4 x = t * (float) Wavetables::tableSize;
    x = select (x >= 0.0f, select (x <= 2048.0f, x, 2048.0f), 0.0f);
    const Int4 truncated = truncateToInt (x);
    const Int4 i = select (truncated < Int4 (Wavetables::tableSize - 1), truncated,
                           Int4 (Wavetables::tableSize - 1));
    const Float4 u = x - toFloat (i);

    // Table n starts at n * 2049 in the guarded copy: n * 2048 + n, as SSE2 has no 32-bit
    // multiply.
    const auto start = [&level, &i] (Int4 frame9)
    {
        const Int4 table = frame9 + level;
        return shiftLeft<11> (table) + table + i;
    };
    alignas (16) std::int32_t atA[4], atB[4];
    start (frames.frameA9).store (atA);
    start (frames.frameB9).store (atB);

    const float* const samples = guardedWavetables();
    Float4 a0, a1, b0, b1;
    loadPairs (samples, atA, a0, a1);
    loadPairs (samples, atB, b0, b1);
    const Float4 va = a0 + u * (a1 - a0);
    const Float4 vb = b0 + u * (b1 - b0);
    return va + frames.mix * (vb - va);
}

/** waveform() of family `wave` (0 SAW .. 5 METAL, anything else WAVE) for t and s within 0..1. */
template <int wave> inline Float4 waveform (Float4 t, Float4 inc, Float4 s, Float4 aux) noexcept
{
    using namespace quillhaven::simd;
    using Maths = quillhaven::FastMaths;
    constexpr float twoPi = 6.28318530717958648f;
    constexpr float halfPi = 1.57079632679489662f;

    if constexpr (wave == 0) // SAW
    {
        const Float4 saw = 2.0f * t - 1.0f - polyBlep (t, inc);
        const Mask4 isPlain = s < 0.001f;
        if (isPlain.all())
            return saw;
        const Float4 t2 = wrapBelowTwo (t + 0.5f * s);
        const Float4 saw2 = 2.0f * t2 - 1.0f - polyBlep (t2, inc);
        return select (isPlain, saw, (saw + s * saw2) / (1.0f + 0.5f * s));
    }
    else if constexpr (wave == 1) // PULSE
    {
        const Float4 width = 0.5f - 0.45f * s;
        const Float4 fall = wrapAboveMinusOne (t - width);
        const Float4 y = select (t < width, 1.0f, -1.0f) + polyBlep (t, inc) - polyBlep (fall, inc);
        return y - (2.0f * width - 1.0f);
    }
    else if constexpr (wave == 2) // TRI
    {
        const Float4 tri = 1.0f - 4.0f * abs (t - 0.5f);
        const Mask4 isPlain = s < 0.001f;
        if (isPlain.all())
            return tri;
        Float4 x = tri * (1.0f + 4.0f * s);
        for (int fold = 0; fold < 6; ++fold)
            x = select (x > 1.0f, 2.0f - x, select (x < -1.0f, -2.0f - x, x));
        return select (isPlain, tri, x);
    }
    else if constexpr (wave == 3) // SINE
    {
        const Float4 y = Maths::sin (twoPi * t);
        const Mask4 isPlain = s < 0.001f;
        if (isPlain.all())
            return y;
        const Float4 z = Maths::sin (y * halfPi * (1.0f + 5.0f * s));
        return select (isPlain, y, y + (z - y) * min (1.0f, 10.0f * s));
    }
    else if constexpr (wave == 4) // VOX
    {
        const Float4 window = 1.0f - t;
        return 1.8f * window * window * Maths::sin (twoPi * t * (1.0f + 7.0f * s));
    }
    else if constexpr (wave == 5) // METAL
    {
        return Maths::sin (twoPi * t + (1.2f + 2.5f * s) * Maths::sin (twoPi * aux));
    }
    else // WAVE
    {
        return wavetable (t, inc, wavetableFrames (s));
    }
}

} // namespace orvane::lanes
