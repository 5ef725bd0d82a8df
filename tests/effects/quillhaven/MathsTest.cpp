/*
 * Checks four-lane approximations of sine, exp2, tangent and tanh against scalar references, and
 * two vector helpers against std::floor and the built-in unsigned cast. The accuracy tests build
 * an evenly spaced sweep, pass it with a fast and a plain callable to one comparison helper, and
 * bound the worst error it returns. The other tests pin chosen inputs where an exact value, a
 * limit or a rounding edge matters.
 */
#include "effects/quillhaven/Maths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using quillhaven::FastMaths;
using quillhaven::PlainMaths;
using quillhaven::simd::Float4;

namespace
{
/** Distance in representable floats; 0 when equal, large across a sign change. */
std::int64_t ulpsApart (float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (ia));
    std::memcpy (&ib, &b, sizeof (ib));
    // Negative floats have bit patterns that grow with magnitude, so they are mirrored to make
    // integer order follow float order. -0.0 has the bits of INT32_MIN and maps to 0, the same as
    // +0.0, and the next float below it maps to -1. The 64-bit type is needed because floats of
    // opposite sign can lie more than INT32_MAX apart.
    const std::int64_t ka = ia < 0 ? (std::int64_t) INT32_MIN - ia : ia;
    const std::int64_t kb = ib < 0 ? (std::int64_t) INT32_MIN - ib : ib;
    return std::abs (ka - kb);
}

/** Evenly spaced floats over lo..hi, four lanes at a time. */
std::vector<float> sweep (float lo, float hi, int count = 400000)
{
    std::vector<float> x ((size_t) count);
    // Dividing by count - 1 puts the last point at hi, so count must be at least 2.
    for (int i = 0; i < count; ++i)
        x[(size_t) i] = lo + (hi - lo) * (float) i / (float) (count - 1);
    return x;
}

// Ulps measure relative error; the absolute figure serves where the result crosses zero and a tiny
// error spans many ulps.
struct Worst
{
    std::int64_t ulps = 0;
    double absolute = 0.0;
};

template <typename Fast, typename Plain>
Worst compare (const std::vector<float>& x, Fast fast, Plain plain)
{
    Worst worst;
    // Only full groups of four are compared; the default count of 400000 leaves no remainder.
    for (size_t i = 0; i + 4 <= x.size(); i += 4)
    {
        float y[4];
        fast (Float4::load (&x[i])).store (y);
        for (size_t k = 0; k < 4; ++k)
        {
            const float expected = plain (x[i + k]);
            worst.ulps = std::max (worst.ulps, ulpsApart (y[k], expected));
            worst.absolute = std::max (worst.absolute, (double) std::abs (y[k] - expected));
        }
    }
    return worst;
}
} // namespace

// The quadrant reduction is exact enough that the sine of the same float argument agrees with the
// library's to a unit in the last place of 1, near the zeros as well as near the peaks.
TEST (FastMaths, SineAgreesWithTheLibraryOnTheSameArgument)
{
    const auto worst = compare (
        sweep (-60.0f, 60.0f), [] (Float4 x) { return FastMaths::sin (x); },
        [] (float x) { return PlainMaths::sin (x); });
    // Just over 2^-24 (about 5.96e-8), the spacing of floats right below 1.
    EXPECT_LE (worst.absolute, 6.0e-8);

    const auto cycles = compare (
        sweep (-2.0f, 2.0f), [] (Float4 t) { return FastMaths::sinCycles (t); },
        [] (float t) { return PlainMaths::sinCycles (t); });
    EXPECT_LE (cycles.absolute, 6.0e-8);

    // Small arguments keep their relative accuracy.
    const auto near = compare (
        sweep (-0.01f, 0.01f), [] (Float4 x) { return FastMaths::sin (x); },
        [] (float x) { return PlainMaths::sin (x); });
    // The absolute bound would say little here: near 0.01 floats are about 9.3e-10 apart, so
    // 6.0e-8 would let through some 64 ulps.
    EXPECT_LE (near.ulps, 1);
}

TEST (FastMaths, SineOfCyclesHitsTheExactValuesAtQuarterCycles)
{
    float y[4];
    FastMaths::sinCycles (Float4::lanes (0.0f, 0.25f, 0.5f, 0.75f)).store (y);
    EXPECT_EQ (y[0], 0.0f);
    EXPECT_NEAR (y[1], 1.0f, 1.0e-7f);
    EXPECT_NEAR (y[2], 0.0f, 1.0e-7f);
    EXPECT_NEAR (y[3], -1.0f, 1.0e-7f);
}

TEST (FastMaths, Exp2IsWithinOneUlpOverTheRangeTheSoundUses)
{
    const auto worst = compare (
        sweep (-30.0f, 30.0f), [] (Float4 x) { return FastMaths::exp2 (x); },
        [] (float x) { return PlainMaths::exp2 (x); });
    EXPECT_LE (worst.ulps, 1);
}

TEST (FastMaths, Exp2IsExactAtWholeNumbers)
{
    // These are the exponents of normal floats: 2^-126 is the smallest normal value, and 2^128
    // would overflow.
    for (int n = -126; n <= 127; ++n)
        EXPECT_EQ (FastMaths::exp2 ((float) n), std::ldexp (1.0f, n)) << n;
}

// The filter's g over 16 Hz .. 0.45 of the rate, and the phaser's corners. Held to the tangent
// rounded once from double precision: the C libraries' own tanf differ by an ulp between
// architectures (aarch64's glibc computes it with fused multiply-adds).
TEST (FastMaths, TangentIsWithinTwoUlpUpToThePoleGuard)
{
    const auto rounded = [] (float x) { return (float) std::tan ((double) x); };
    const auto worst = compare (
        sweep (0.0f, 0.45f * 3.14159265f), [] (Float4 x) { return FastMaths::tan (x); }, rounded);
    EXPECT_LE (worst.ulps, 2);

    const auto negative =
        compare (sweep (-1.2f, 0.0f), [] (Float4 x) { return FastMaths::tan (x); }, rounded);
    EXPECT_LE (negative.ulps, 2);
}

TEST (FastMaths, TanhIsWithinTwoUlpAndSaturates)
{
    // Float tanh rounds to 1 from about 9 upwards, so the sweep covers both the curve and its flat
    // ends.
    const auto worst = compare (
        sweep (-12.0f, 12.0f), [] (Float4 x) { return FastMaths::tanh (x); },
        [] (float x) { return PlainMaths::tanh (x); });
    EXPECT_LE (worst.ulps, 2);

    const auto small = compare (
        sweep (-1.0e-3f, 1.0e-3f), [] (Float4 x) { return FastMaths::tanh (x); },
        [] (float x) { return PlainMaths::tanh (x); });
    EXPECT_LE (small.ulps, 1);

    EXPECT_EQ (FastMaths::tanh (100.0f), 1.0f);
    EXPECT_EQ (FastMaths::tanh (-100.0f), -1.0f);
    // NaN has to come through as NaN, not as one of the limits.
    EXPECT_TRUE (std::isnan (FastMaths::tanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (Simd, FloorMatchesTheLibraryEverywhere)
{
    // The large values straddle 2^23 = 8388608, from which every float is whole, and 3.0e9 lies
    // outside the int32 range. -1.0e-30f must still go down to -1.
    const float cases[] = { -2.5f,       -2.0f,   -1.0e-30f, -0.0f,      0.0f,       0.3f,
                            0.99999994f, 1.0f,    7.5f,      8388607.5f, 8388608.0f, -8388607.5f,
                            3.0e9f,      -3.0e9f, 1.0e30f,   -1.0e30f };
    for (const float x : cases)
    {
        float y[4];
        quillhaven::simd::floor (Float4 (x)).store (y);
        EXPECT_EQ (y[0], std::floor (x)) << x;
    }
    float y[4];
    quillhaven::simd::floor (Float4 (std::numeric_limits<float>::quiet_NaN())).store (y);
    EXPECT_TRUE (std::isnan (y[0]));
}

TEST (Simd, UnsignedConversionMatchesTheCast)
{
    // Values from 0x80000000 up are negative once held in a signed lane. Near 2^32 floats are 256
    // apart, so 0xffffff7f rounds down to 4294967040, while 0xffffff80 is a tie that goes to 2^32.
    // 16777217 is 2^24 + 1, a tie that rounds to 16777216.
    const std::uint32_t cases[] = { 0u,          1u,          0xffffu,     0x10000u,    0x7fffffffu,
                                    0x80000000u, 0x80000001u, 0xffffff7fu, 0xffffff80u, 0xffffffffu,
                                    16777217u,   2654435769u, 12630u,      4294967040u };
    for (const std::uint32_t u : cases)
    {
        float y[4];
        quillhaven::simd::unsignedToFloat (quillhaven::simd::Int4 ((std::int32_t) u)).store (y);
        EXPECT_EQ (y[0], (float) u) << u;
    }
}
