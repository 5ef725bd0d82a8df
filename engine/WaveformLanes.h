#pragma once

#include "effects/quillhaven/Maths.h"
#include "engine/Waveform.h"
#include "engine/Wavetables.h"

#include <cstdint>
#include <initializer_list>

namespace orvane::lanes
{

/*  waveform() on a vector of voices at once, one family per instantiation (the family is a
    per-block choice, the same for every lane). Every branch of the scalar form becomes a lane
   select with the same arithmetic in the same order, so a lane gives exactly what waveform() gives,
   except where a sine is involved: FastMaths takes the same float argument and lands within about
   an ulp of the library's sine.

    Two steps of waveform() are left out because the callers make them identities: the phase is
    already within 0..1 (the voice render keeps every phase there, and x - floor (x) returns such
    an x unchanged) and the shape already within 0..1 (clamped with the LFO offset). */

using quillhaven::simd::Floats;
using quillhaven::simd::Ints;
using quillhaven::simd::Masks;

/** x - floor (x) for -1 <= x < 1, where it is one conditional addition: the same single rounding
    as the subtraction of floor (x) = -1. */
template <class Arch> inline Floats<Arch> wrapAboveMinusOne (Floats<Arch> x) noexcept
{
    return quillhaven::simd::select (x < 0.0f, x + 1.0f, x);
}

/** x - floor (x) for 0 <= x < 2: one conditional subtraction, exact like the scalar form's. */
template <class Arch> inline Floats<Arch> wrapBelowTwo (Floats<Arch> x) noexcept
{
    return quillhaven::simd::select (x >= 1.0f, x - 1.0f, x);
}

/** polyBlep on four lanes. The division is paid only when a lane is within one increment of its
    step, which is a few samples per cycle. */
template <class Arch> inline Floats<Arch> polyBlep (Floats<Arch> t, Floats<Arch> dt) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    using MaskLanes = Masks<Arch>;
    const MaskLanes isAfter = t < dt;
    const MaskLanes isBefore = t > 1.0f - dt;
    if (! (isAfter | isBefore).any())
        return 0.0f;

    const Lanes x = select (isAfter, t, t - 1.0f) / dt;
    const Lanes after = 2.0f * x - x * x - 1.0f;
    const Lanes before = x * x + 2.0f * x + 1.0f;
    return select (isAfter, after, select (isBefore, before, 0.0f));
}

/** The WAVE family's two frames and their mix for each lane: a function of the shape only, so
    the same for every unison copy of a voice. frame9 is the frame times 9, the first table of it.
 */
template <class Arch> struct WaveFrames
{
    Ints<Arch> frameA9, frameB9;
    Floats<Arch> mix;
};

template <class Arch> inline WaveFrames<Arch> wavetableFrames (Floats<Arch> s) noexcept
{
    using namespace quillhaven::simd;
    using IntLanes = Ints<Arch>;
    const Floats<Arch> pos = s * 7.0f;
    const IntLanes whole = truncateToInt (pos);
    const IntLanes frameA = select (whole < IntLanes (7), whole, IntLanes (7));
    const IntLanes frameB = select (whole < IntLanes (6), whole, IntLanes (6)) + IntLanes (1);
    return { shiftLeft<3> (frameA) + frameA, shiftLeft<3> (frameB) + frameB,
             pos - toFloat (frameA) };
}

/** The WAVE family: the level per lane, then each lane's two neighbours in each frame, from
    the guarded copy of the tables (Wavetables::guarded). */
template <class Arch>
inline Floats<Arch> wavetable (Floats<Arch> t,
                               Floats<Arch> inc,
                               const WaveFrames<Arch>& frames,
                               const float* guarded) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    using IntLanes = Ints<Arch>;
    const Lanes harmonics = 0.45f / select (inc < 0.000001f, 0.000001f, inc);
    // Each comparison that holds is -1 as an integer: eight of them count the level down.
    IntLanes level (8);
    for (const float h : { 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f, 256.0f })
        level = level + asInt (harmonics >= h);

    Lanes x = t * (float) Wavetables::tableSize;
    x = select (x >= 0.0f, select (x <= 2048.0f, x, 2048.0f), 0.0f);
    const IntLanes truncated = truncateToInt (x);
    const IntLanes i = select (truncated < IntLanes (Wavetables::tableSize - 1), truncated,
                               IntLanes (Wavetables::tableSize - 1));
    const Lanes u = x - toFloat (i);

    // Table n starts at n * 2049 in the guarded copy: n * 2048 + n, as SSE2 has no 32-bit
    // multiply.
    const auto start = [&level, &i] (IntLanes frame9)
    {
        const IntLanes table = frame9 + level;
        return shiftLeft<11> (table) + table + i;
    };
    Lanes a0, a1, b0, b1;
    loadPairs (guarded, start (frames.frameA9), a0, a1);
    loadPairs (guarded, start (frames.frameB9), b0, b1);
    const Lanes va = a0 + u * (a1 - a0);
    const Lanes vb = b0 + u * (b1 - b0);
    return va + frames.mix * (vb - va);
}

/** waveform() of family `wave` (0 SAW .. 5 METAL) for t and s within 0..1; the WAVE family is
    wavetable(). */
template <int wave, class Arch>
inline Floats<Arch>
waveform (Floats<Arch> t, Floats<Arch> inc, Floats<Arch> s, Floats<Arch> aux) noexcept
{
    using namespace quillhaven::simd;
    using Lanes = Floats<Arch>;
    using MaskLanes = Masks<Arch>;
    using Maths = quillhaven::FastMaths;
    constexpr float twoPi = 6.28318530717958648f;
    constexpr float halfPi = 1.57079632679489662f;

    if constexpr (wave == 0) // SAW
    {
        const Lanes saw = 2.0f * t - 1.0f - polyBlep (t, inc);
        const MaskLanes isPlain = s < 0.001f;
        if (isPlain.all())
            return saw;
        const Lanes t2 = wrapBelowTwo (t + 0.5f * s);
        const Lanes saw2 = 2.0f * t2 - 1.0f - polyBlep (t2, inc);
        return select (isPlain, saw, (saw + s * saw2) / (1.0f + 0.5f * s));
    }
    else if constexpr (wave == 1) // PULSE
    {
        const Lanes width = 0.5f - 0.45f * s;
        const Lanes fall = wrapAboveMinusOne (t - width);
        const Lanes y = select (t < width, 1.0f, -1.0f) + polyBlep (t, inc) - polyBlep (fall, inc);
        return y - (2.0f * width - 1.0f);
    }
    else if constexpr (wave == 2) // TRI
    {
        const Lanes tri = 1.0f - 4.0f * abs (t - 0.5f);
        const MaskLanes isPlain = s < 0.001f;
        if (isPlain.all())
            return tri;
        Lanes x = tri * (1.0f + 4.0f * s);
        for (int fold = 0; fold < 6; ++fold)
            x = select (x > 1.0f, 2.0f - x, select (x < -1.0f, -2.0f - x, x));
        return select (isPlain, tri, x);
    }
    else if constexpr (wave == 3) // SINE
    {
        const Lanes y = Maths::sin (twoPi * t);
        const MaskLanes isPlain = s < 0.001f;
        if (isPlain.all())
            return y;
        const Lanes z = Maths::sin (y * halfPi * (1.0f + 5.0f * s));
        return select (isPlain, y, y + (z - y) * min (1.0f, 10.0f * s));
    }
    else if constexpr (wave == 4) // VOX
    {
        const Lanes window = 1.0f - t;
        return 1.8f * window * window * Maths::sin (twoPi * t * (1.0f + 7.0f * s));
    }
    else // METAL
    {
        static_assert (wave == 5, "the WAVE family reads the tables: see wavetable");
        return Maths::sin (twoPi * t + (1.2f + 2.5f * s) * Maths::sin (twoPi * aux));
    }
}

} // namespace orvane::lanes
