#pragma once

#include "effects/quillhaven/Simd.h"

#include <cstdint>

namespace quillhaven
{

/** Four-point Catmull-Rom read from a circular line, `delaySamples` behind `writeIndex`.
    writeIndex lies in 0..length-1 and delaySamples in 1..length-4: callers clamp first (see
    clampSafe), which also keeps every neighbour index inside the line. */
inline float readCubic (const float* line, int length, int writeIndex, float delaySamples) noexcept
{
    // Splitting the delay instead of forming writeIndex - delay in float keeps the fraction as
    // fine as the delay itself, however long the line.
    const int whole = (int) delaySamples; // delay >= 1, so truncation is floor
    const float frac = delaySamples - (float) whole;

    int j = writeIndex - whole;
    float t = 0.0f;

    if (frac > 0.0f)
    {
        --j;
        t = 1.0f - frac;
    }

    if (j < 0)
        j += length;

    const int jm1 = j == 0 ? length - 1 : j - 1;
    const int j1 = j + 1 == length ? 0 : j + 1;
    const int j2 = j1 + 1 == length ? 0 : j1 + 1;

    const float ym1 = line[jm1], y0 = line[j], y1 = line[j1], y2 = line[j2];
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

/** Guard samples around a line stored for readCubicLanes: one in front holding the line's last
    sample, two behind holding its first two. A cubic read then finds its four neighbours side by
    side and never wraps; sample i of the line sits at i + 1. */
inline constexpr int kLineGuard = 3;

/** Writes sample `index` (0..length-1) of a guarded line, and its copy in the guard, if any. */
inline void writeGuarded (float* guarded, int length, int index, float x) noexcept
{
    guarded[index + 1] = x;
    if (index == length - 1)
        guarded[0] = x;
    else if (index < 2)
        guarded[length + 1 + index] = x;
}

/** readCubic for four reads at once from guarded lines: lane k reads the line that starts at
    lines[k], with its own write index and delay. The index arithmetic is readCubic's, lane by
    lane; each lane's neighbours come in one load, and a transpose makes them four vectors. */
inline simd::Float4 readCubicLanes (const float* const* lines,
                                    int length,
                                    simd::Int4 writeIndex,
                                    simd::Float4 delaySamples) noexcept
{
    using namespace simd;
    const Int4 whole = truncateToInt (delaySamples);
    const Float4 frac = delaySamples - toFloat (whole);
    const Mask4 hasFraction = frac > 0.0f;
    Int4 j = writeIndex - whole;
    j = select (hasFraction, j - Int4 (1), j);
    const Float4 t = select (hasFraction, 1.0f - frac, 0.0f);
    j = select (j < Int4 (0), j + Int4 (length), j);

    // Sample j - 1 sits at j in the guarded line.
    alignas (16) std::int32_t at[4];
    j.store (at);
    Float4 a = Float4::load (lines[0] + at[0]);
    Float4 b = Float4::load (lines[1] + at[1]);
    Float4 c = Float4::load (lines[2] + at[2]);
    Float4 d = Float4::load (lines[3] + at[3]);
    transpose (a, b, c, d);

    const Float4 c1 = 0.5f * (c - a);
    const Float4 c2 = a - 2.5f * b + 2.0f * c - 0.5f * d;
    const Float4 c3 = 0.5f * (d - a) + 1.5f * (b - c);
    return b + t * (c1 + t * (c2 + t * c3));
}

} // namespace quillhaven
