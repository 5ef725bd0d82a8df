#pragma once

#include <cstdint>
#include <emmintrin.h>

namespace quillhaven::simd
{

/*  Four float lanes on SSE2, the baseline of every x86-64 machine, so the shipped build needs no
    run-time dispatch. Every operation is the IEEE one lane by lane (no reciprocal estimates, no
    fused multiply-add), so a lane computes exactly what the same expression gives in scalar code:
    vectorising a loop changes its speed, not its output. */

struct Mask4;

struct Float4
{
    __m128 v;

    Float4() noexcept = default;
    Float4 (__m128 x) noexcept : v (x) {}
    Float4 (float x) noexcept : v (_mm_set1_ps (x)) {}

    static Float4 load (const float* p) noexcept { return _mm_loadu_ps (p); }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    /** Lanes from four floats, first argument in lane 0. */
    static Float4 lanes (float a, float b, float c, float d) noexcept
    {
        return _mm_setr_ps (a, b, c, d);
    }
    float lane0() const noexcept { return _mm_cvtss_f32 (v); }
};

/** All bits set in a lane where a comparison held. */
struct Mask4
{
    __m128 v;

    /** Bit k set when lane k is set. */
    int bits() const noexcept { return _mm_movemask_ps (v); }
    bool any() const noexcept { return bits() != 0; }
    bool all() const noexcept { return bits() == 0xf; }
};

struct Int4
{
    __m128i v;

    Int4() noexcept = default;
    Int4 (__m128i x) noexcept : v (x) {}
    explicit Int4 (std::int32_t x) noexcept : v (_mm_set1_epi32 (x)) {}

    static Int4 load (const std::int32_t* p) noexcept
    {
        return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    }
    void store (std::int32_t* p) const noexcept
    {
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), v);
    }
    static Int4 load (const std::uint32_t* p) noexcept
    {
        return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    }
    void store (std::uint32_t* p) const noexcept
    {
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), v);
    }
};

// clang-format off
inline Float4 operator+ (Float4 a, Float4 b) noexcept { return _mm_add_ps (a.v, b.v); }
inline Float4 operator- (Float4 a, Float4 b) noexcept { return _mm_sub_ps (a.v, b.v); }
inline Float4 operator* (Float4 a, Float4 b) noexcept { return _mm_mul_ps (a.v, b.v); }
inline Float4 operator/ (Float4 a, Float4 b) noexcept { return _mm_div_ps (a.v, b.v); }
inline Float4 operator- (Float4 a) noexcept { return _mm_xor_ps (a.v, _mm_set1_ps (-0.0f)); }
inline Float4& operator+= (Float4& a, Float4 b) noexcept { return a = a + b; }
inline Float4& operator-= (Float4& a, Float4 b) noexcept { return a = a - b; }
inline Float4& operator*= (Float4& a, Float4 b) noexcept { return a = a * b; }

inline Mask4 operator< (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Mask4 operator<= (Float4 a, Float4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
inline Mask4 operator> (Float4 a, Float4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Mask4 operator>= (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
inline Mask4 operator== (Float4 a, Float4 b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }
inline Mask4 operator& (Mask4 a, Mask4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
inline Mask4 operator| (Mask4 a, Mask4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
/** a and not b. */
inline Mask4 andNot (Mask4 a, Mask4 b) noexcept { return { _mm_andnot_ps (b.v, a.v) }; }

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return _mm_add_epi32 (a.v, b.v); }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return _mm_sub_epi32 (a.v, b.v); }
inline Int4 operator^ (Int4 a, Int4 b) noexcept { return _mm_xor_si128 (a.v, b.v); }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return _mm_and_si128 (a.v, b.v); }
template <int n> Int4 shiftLeft (Int4 a) noexcept { return _mm_slli_epi32 (a.v, n); }
/** Logical shift: zeros come in at the top, as for unsigned integers. */
template <int n> Int4 shiftRight (Int4 a) noexcept { return _mm_srli_epi32 (a.v, n); }
inline Mask4 operator< (Int4 a, Int4 b) noexcept { return { _mm_castsi128_ps (_mm_cmplt_epi32 (a.v, b.v)) }; }
inline Mask4 operator== (Int4 a, Int4 b) noexcept { return { _mm_castsi128_ps (_mm_cmpeq_epi32 (a.v, b.v)) }; }
// clang-format on

/** Lane by lane: a where the mask is set, b elsewhere. */
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v));
}

inline Int4 select (Mask4 m, Int4 a, Int4 b) noexcept
{
    const __m128i mi = _mm_castps_si128 (m.v);
    return _mm_or_si128 (_mm_and_si128 (mi, a.v), _mm_andnot_si128 (mi, b.v));
}

/** a < b ? a : b, lane by lane: NaN in a gives b, as the scalar expression does. */
inline Float4 min (Float4 a, Float4 b) noexcept
{
    return _mm_min_ps (a.v, b.v);
}
/** a > b ? a : b, lane by lane: NaN in a gives b. */
inline Float4 max (Float4 a, Float4 b) noexcept
{
    return _mm_max_ps (a.v, b.v);
}
inline Float4 abs (Float4 a) noexcept
{
    return _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v);
}

/** Exactly std::floor for every float: values of 2^23 and above (and NaN) are already whole and
    pass unchanged, the rest truncate and step down where truncation went up. */
inline Float4 floor (Float4 x) noexcept
{
    const Float4 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x.v));
    const Float4 down = select (x < truncated, truncated - 1.0f, truncated);
    return select (abs (x) < 8388608.0f, down, x);
}

/** Nearest integer, ties to even, for |x| < 2^31. */
inline Int4 roundToInt (Float4 x) noexcept
{
    return _mm_cvtps_epi32 (x.v);
}
/** Truncation toward zero for |x| < 2^31, as a cast does. */
inline Int4 truncateToInt (Float4 x) noexcept
{
    return _mm_cvttps_epi32 (x.v);
}
inline Float4 toFloat (Int4 x) noexcept
{
    return _mm_cvtepi32_ps (x.v);
}

/** Exactly what (float) x gives for an unsigned 32-bit x: the two halves convert exactly and
    their sum is rounded once. */
inline Float4 unsignedToFloat (Int4 x) noexcept
{
    const Float4 high = toFloat (shiftRight<16> (x));
    const Float4 low = toFloat (x & Int4 (0xffff));
    return high * 65536.0f + low;
}

/** Reinterprets the bits. */
inline Float4 asFloat (Int4 x) noexcept
{
    return _mm_castsi128_ps (x.v);
}
inline Int4 asInt (Float4 x) noexcept
{
    return _mm_castps_si128 (x.v);
}

/** Zeroes an array from `used` up to the next multiple of four, so that a loop taking four
    samples at a time computes its last lanes on harmless values. */
inline void clearTail (float* values, int used) noexcept
{
    for (int i = used; (i & 3) != 0; ++i)
        values[i] = 0.0f;
}

/** The smallest and the largest of the four lanes (for lanes that are not NaN). */
inline float minLanes (Float4 x) noexcept
{
    const __m128 pairs = _mm_min_ps (x.v, _mm_movehl_ps (x.v, x.v));
    return _mm_cvtss_f32 (_mm_min_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

inline float maxLanes (Float4 x) noexcept
{
    const __m128 pairs = _mm_max_ps (x.v, _mm_movehl_ps (x.v, x.v));
    return _mm_cvtss_f32 (_mm_max_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

/** Lanes j .. j + 3 that fall below `count`: the part of the last vector of a loop that belongs
    to it. */
inline Mask4 isBelow (int j, int count) noexcept
{
    return Float4::lanes (0.0f, 1.0f, 2.0f, 3.0f) + (float) j < Float4 ((float) count);
}

/** Sum of the four lanes, as (l0 + l1) + (l2 + l3). */
inline float sumLanes (Float4 x) noexcept
{
    const __m128 pairs = _mm_add_ps (x.v, _mm_movehl_ps (x.v, x.v));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

} // namespace quillhaven::simd
