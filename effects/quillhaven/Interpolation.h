#pragma once

#include "effects/quillhaven/Simd.h"

#include <cstdint>

namespace quillhaven
{

/** The Catmull-Rom cubic through ym1, y0, y1, y2, at t (0..1) past y0: floats or lanes. */
template <class T> inline T catmullRom (T ym1, T y0, T y1, T y2, T t) noexcept
{
    const T c1 = 0.5f * (y1 - ym1);
    const T c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const T c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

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

    return catmullRom (line[jm1], line[j], line[j1], line[j2], t);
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

/** Where readCubic reads, lane by lane: the guarded line's index of the first of the four
    neighbours (sample j - 1 sits at j), and how far past the second the read falls. */
template <class Arch> struct CubicPoint
{
    simd::Ints<Arch> index;
    simd::Floats<Arch> t;
};

/** readCubic's index arithmetic on lanes, each with its own write index and delay. */
template <class Arch>
inline CubicPoint<Arch>
cubicPoint (int length, simd::Ints<Arch> writeIndex, simd::Floats<Arch> delaySamples) noexcept
{
    using namespace simd;
    using IntLanes = Ints<Arch>;
    const IntLanes whole = truncateToInt (delaySamples);
    const Floats<Arch> frac = delaySamples - toFloat (whole);
    const Masks<Arch> hasFraction = frac > 0.0f;
    IntLanes j = writeIndex - whole;
    j = select (hasFraction, j - IntLanes (1), j);
    return { select (j < IntLanes (0), j + IntLanes (length), j),
             select (hasFraction, 1.0f - frac, 0.0f) };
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
    const auto [index, t] = cubicPoint (length, writeIndex, delaySamples);
    alignas (16) std::int32_t at[4];
    index.store (at);
    Float4 a = Float4::load (lines[0] + at[0]);
    Float4 b = Float4::load (lines[1] + at[1]);
    Float4 c = Float4::load (lines[2] + at[2]);
    Float4 d = Float4::load (lines[3] + at[3]);
    transpose (a, b, c, d);
    return catmullRom (a, b, c, d, t);
}

#if defined(__x86_64__) || defined(__i386__)
/** catmullRom for eight reads at once, for the AVX2 builds: lane k's four neighbours lie side by
    side from base[at[k]] (as in a guarded line), at t past the second. Each lane's four come in
    one load, lanes k and k + 4 share a register, and a transpose within its halves makes the four
    points. */
template <class Arch>
inline simd::Floats<Arch>
cubicAt8 (const float* base, simd::Ints<Arch> at, simd::Floats<Arch> t) noexcept
{
    using Lanes = simd::Floats<Arch>;
    static_assert (Lanes::size == 8);
    alignas (32) std::int32_t offsets[8];
    at.store (offsets);
    const auto pair = [base, &offsets] (int k)
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + offsets[k])),
                                     _mm_loadu_ps (base + offsets[k + 4]), 1);
    };
    const __m256 r0 = pair (0), r1 = pair (1), r2 = pair (2), r3 = pair (3);
    const __m256d t0 = _mm256_castps_pd (_mm256_unpacklo_ps (r0, r1));
    const __m256d t1 = _mm256_castps_pd (_mm256_unpackhi_ps (r0, r1));
    const __m256d t2 = _mm256_castps_pd (_mm256_unpacklo_ps (r2, r3));
    const __m256d t3 = _mm256_castps_pd (_mm256_unpackhi_ps (r2, r3));
    const auto lanesOf = [] (__m256d x)
    { return Lanes (typename Lanes::Batch (_mm256_castpd_ps (x))); };
    return catmullRom (lanesOf (_mm256_unpacklo_pd (t0, t2)), lanesOf (_mm256_unpackhi_pd (t0, t2)),
                       lanesOf (_mm256_unpacklo_pd (t1, t3)), lanesOf (_mm256_unpackhi_pd (t1, t3)),
                       t);
}
#endif

} // namespace quillhaven
