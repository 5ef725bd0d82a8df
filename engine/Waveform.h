#pragma once

#include "effects/quillhaven/Maths.h"
#include "engine/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace orvane
{

/** Correction for a unit step at phase 0, t and dt in cycles (t 0..1, dt >= 0): subtract it from
    a falling saw, add it at a rising edge. Non-zero only within dt of the step, so a discontinuity
    is smeared over two samples instead of aliasing. */
inline float polyBlep (float t, float dt) noexcept
{
    if (t < dt)
    {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }

    return 0.0f;
}

/** std::floor as a render with `Maths` takes it. FastMaths' voices must match their lanes, whose
    floor is the vector one: the same value for every float, but +0 for -0, and a few
    instructions where SSE2 has no rounding of its own. */
template <class Maths> inline float floorFor (float x) noexcept
{
    if constexpr (std::is_same_v<Maths, quillhaven::FastMaths>)
        return quillhaven::simd::floor (quillhaven::simd::Float4 (x)).lane0();
    else
        return std::floor (x);
}

namespace detail
{
/** Start of the shared wavetable samples, looked up once: the WAVE read then pays one cheap guard
    check per sample instead of a call into Wavetables::get(). */
inline const float* wavetableSamples() noexcept
{
    static const float* const samples = Wavetables::get().samples.data();
    return samples;
}
} // namespace detail

/** One sample of wave family `wave` (0 SAW, 1 PULSE, 2 TRI, 3 SINE, 4 VOX, 5 METAL, anything else
    WAVE), nominally within -1..1 (VOX peaks near 1.8). `phase` 0..1 in cycles, `inc` the
    per-sample increment in cycles (0..0.45, used for band-limiting), `shape` the effective Shape
    0..1 (clamped), `aux` 0..1 the auxiliary phase that only METAL uses. The sines come from
    `Maths`: the C library's by default, FastMaths' where a voice must match the vector render.
    Always inlined: as a call, twice a sample for every voice, it cost more than its switch. */
template <class Maths = quillhaven::PlainMaths>
[[gnu::always_inline]] inline float
waveform (int wave, float phase, float inc, float shape, float aux) noexcept
{
    constexpr float twoPi = 6.28318530717958648f;
    constexpr float halfPi = 1.57079632679489662f;

    // An in-range phase passes unchanged; a stray one is wrapped so no family can run away.
    const float t = phase - floorFor<Maths> (phase);
    // Written so that NaN lands on 0 as well.
    const float s = shape > 0.0f ? (shape < 1.0f ? shape : 1.0f) : 0.0f;

    switch (wave)
    {
    case 0: // SAW
    {
        const float saw = 2.0f * t - 1.0f - polyBlep (t, inc);
        if (s < 0.001f)
            return saw;

        // A second saw half a cycle behind: at s = 1 the pair is one saw an octave up.
        float t2 = t + 0.5f * s;
        t2 -= floorFor<Maths> (t2);
        const float saw2 = 2.0f * t2 - 1.0f - polyBlep (t2, inc);
        return (saw + s * saw2) / (1.0f + 0.5f * s);
    }

    case 1: // PULSE
    {
        const float width = 0.5f - 0.45f * s;
        float fall = t - width;
        fall -= floorFor<Maths> (fall);
        const float y = (t < width ? 1.0f : -1.0f) + polyBlep (t, inc) - polyBlep (fall, inc);
        // Without its mean a narrow pulse does not push the filter and drive off centre.
        return y - (2.0f * width - 1.0f);
    }

    case 2: // TRI
    {
        const float tri = 1.0f - 4.0f * std::abs (t - 0.5f);
        if (s < 0.001f)
            return tri;

        // Gain up to 5 needs two reflections at most; a fixed six needs no exit test.
        float x = tri * (1.0f + 4.0f * s);
        for (int fold = 0; fold < 6; ++fold)
            x = x > 1.0f ? 2.0f - x : (x < -1.0f ? -2.0f - x : x);
        return x;
    }

    case 3: // SINE
    {
        const float y = Maths::sin (twoPi * t);
        if (s < 0.001f)
            return y;

        // Fade the fold in over the first tenth of the knob so Shape has no jump at 0.
        const float z = Maths::sin (y * halfPi * (1.0f + 5.0f * s));
        return y + (z - y) * std::min (10.0f * s, 1.0f);
    }

    case 4: // VOX
    {
        const float window = 1.0f - t;
        return 1.8f * window * window * Maths::sin (twoPi * t * (1.0f + 7.0f * s));
    }

    case 5: // METAL
        return Maths::sin (twoPi * t + (1.2f + 2.5f * s) * Maths::sin (twoPi * aux));

    default: // WAVE
    {
        // Highest level whose harmonics all stay below 0.45 of the sample rate.
        const float harmonics = 0.45f / std::max (inc, 0.000001f);
        const int level = 8 - (harmonics >= 2.0f) - (harmonics >= 4.0f) - (harmonics >= 8.0f)
                          - (harmonics >= 16.0f) - (harmonics >= 32.0f) - (harmonics >= 64.0f)
                          - (harmonics >= 128.0f) - (harmonics >= 256.0f);

        const float pos = s * 7.0f;
        const int frameA = std::min ((int) pos, 7);
        const int frameB = std::min ((int) pos, 6) + 1;
        const float mix = pos - (float) frameA;

        // Clamped, NaN included, so a corrupt phase can never read outside the table.
        float x = t * (float) Wavetables::tableSize;
        x = x >= 0.0f ? (x <= 2048.0f ? x : 2048.0f) : 0.0f;
        const int i = std::min ((int) x, Wavetables::tableSize - 1);
        const int j = (i + 1) & (Wavetables::tableSize - 1);
        const float u = x - (float) i;

        const float* const samples = detail::wavetableSamples();
        const float* const a =
            samples + (frameA * Wavetables::numLevels + level) * Wavetables::tableSize;
        const float* const b =
            samples + (frameB * Wavetables::numLevels + level) * Wavetables::tableSize;
        const float va = a[i] + u * (a[j] - a[i]);
        const float vb = b[i] + u * (b[j] - b[i]);
        return va + mix * (vb - va);
    }
    }
}

} // namespace orvane
