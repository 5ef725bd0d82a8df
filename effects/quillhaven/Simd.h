#pragma once

#include <cstdint>
#include <cstring>
#include <xsimd/xsimd.hpp>

namespace quillhaven::simd
{

/*  Four float lanes from xsimd: SSE2 on x86-64 (the baseline of every such machine) and NEON on
    aarch64. The four-lane kernels are written once against these types; the few kernels that gain
    from wider registers take their width from the instruction set chosen at run time instead
    (Dispatch.h).

    Every operation is the IEEE one lane by lane (no reciprocal estimates, no fused multiply-add:
    the DSP library is built with -ffp-contract=off), so a lane computes exactly what the same
    expression gives in scalar code: vectorising a loop changes its speed, not its output. */

#if defined(__x86_64__) || defined(__i386__)
using Arch4 = xsimd::sse2;
#elif defined(__aarch64__)
using Arch4 = xsimd::neon64;
#else
#error "the DSP library needs x86-64 or aarch64"
#endif

using FloatBatch = xsimd::batch<float, Arch4>;
using IntBatch = xsimd::batch<std::int32_t, Arch4>;
using UnsignedBatch = xsimd::batch<std::uint32_t, Arch4>;
using MaskBatch = xsimd::batch_bool<float, Arch4>;

/** All bits set in a lane where a comparison held. */
struct Mask4
{
    MaskBatch v;

    /** Bit k set when lane k is set. */
    int bits() const noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        // A set lane has its sign bit set: one instruction gathers the four. xsimd 8 has no
        // call for it; elsewhere its select and a sum of weights do the same.
        return _mm_movemask_ps (v);
#else
        alignas (16) static constexpr std::int32_t weights[4] = { 1, 2, 4, 8 };
        alignas (16) std::int32_t lanes[4];
        xsimd::select (xsimd::bool_cast (v), IntBatch::load_aligned (weights), IntBatch (0))
            .store_aligned (lanes);
        return (lanes[0] | lanes[1]) | (lanes[2] | lanes[3]);
#endif
    }
    bool any() const noexcept { return xsimd::any (v); }
    bool all() const noexcept { return xsimd::all (v); }
};

struct Float4
{
    FloatBatch v;

    Float4() noexcept = default;
    Float4 (FloatBatch x) noexcept : v (x) {}
    Float4 (float x) noexcept : v (x) {}

    static Float4 load (const float* p) noexcept { return FloatBatch::load_unaligned (p); }
    void store (float* p) const noexcept { v.store_unaligned (p); }
    /** Lanes from four floats, first argument in lane 0. */
    static Float4 lanes (float a, float b, float c, float d) noexcept
    {
        alignas (16) const float values[4] = { a, b, c, d };
        return FloatBatch::load_aligned (values);
    }
    float lane0() const noexcept { return v.get (0); }
};

struct Int4
{
    IntBatch v;

    Int4() noexcept = default;
    Int4 (IntBatch x) noexcept : v (x) {}
    explicit Int4 (std::int32_t x) noexcept : v (x) {}

    static Int4 lanes (std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) noexcept
    {
        alignas (16) const std::int32_t values[4] = { a, b, c, d };
        return IntBatch::load_aligned (values);
    }
    static Int4 load (const std::int32_t* p) noexcept { return IntBatch::load_unaligned (p); }
    void store (std::int32_t* p) const noexcept { v.store_unaligned (p); }
    static Int4 load (const std::uint32_t* p) noexcept
    {
        return xsimd::bitwise_cast<IntBatch> (UnsignedBatch::load_unaligned (p));
    }
    void store (std::uint32_t* p) const noexcept
    {
        xsimd::bitwise_cast<UnsignedBatch> (v).store_unaligned (p);
    }
};

// clang-format off
inline Float4 operator+ (Float4 a, Float4 b) noexcept { return a.v + b.v; }
inline Float4 operator- (Float4 a, Float4 b) noexcept { return a.v - b.v; }
inline Float4 operator* (Float4 a, Float4 b) noexcept { return a.v * b.v; }
// clang-format on
/** IEEE division. xsimd 8 divides on aarch64 as on 32-bit ARM, by a reciprocal estimate and two
    Newton steps, which misses the rounded quotient by an ulp now and then; the compiler's own
    vector division is the exact instruction. */
inline Float4 operator/ (Float4 a, Float4 b) noexcept
{
#if defined(__aarch64__)
    using Register = FloatBatch::register_type;
    return FloatBatch (static_cast<Register> (a.v) / static_cast<Register> (b.v));
#else
    return a.v / b.v;
#endif
}
// clang-format off
inline Float4 operator- (Float4 a) noexcept { return -a.v; }
inline Float4& operator+= (Float4& a, Float4 b) noexcept { return a = a + b; }
inline Float4& operator-= (Float4& a, Float4 b) noexcept { return a = a - b; }
inline Float4& operator*= (Float4& a, Float4 b) noexcept { return a = a * b; }

inline Mask4 operator< (Float4 a, Float4 b) noexcept { return { a.v < b.v }; }
inline Mask4 operator<= (Float4 a, Float4 b) noexcept { return { a.v <= b.v }; }
inline Mask4 operator> (Float4 a, Float4 b) noexcept { return { a.v > b.v }; }
inline Mask4 operator>= (Float4 a, Float4 b) noexcept { return { a.v >= b.v }; }
inline Mask4 operator== (Float4 a, Float4 b) noexcept { return { a.v == b.v }; }
inline Mask4 operator& (Mask4 a, Mask4 b) noexcept { return { a.v & b.v }; }
inline Mask4 operator| (Mask4 a, Mask4 b) noexcept { return { a.v | b.v }; }
/** a and not b. */
inline Mask4 andNot (Mask4 a, Mask4 b) noexcept { return { a.v & ! b.v }; }

inline Int4 operator+ (Int4 a, Int4 b) noexcept { return a.v + b.v; }
inline Int4 operator- (Int4 a, Int4 b) noexcept { return a.v - b.v; }
inline Int4 operator^ (Int4 a, Int4 b) noexcept { return a.v ^ b.v; }
inline Int4 operator& (Int4 a, Int4 b) noexcept { return a.v & b.v; }
inline Int4 operator| (Int4 a, Int4 b) noexcept { return a.v | b.v; }
template <int n> Int4 shiftLeft (Int4 a) noexcept { return a.v << n; }
/** Logical shift: zeros come in at the top, as for unsigned integers. */
template <int n> Int4 shiftRight (Int4 a) noexcept
{
    return xsimd::bitwise_cast<IntBatch> (xsimd::bitwise_cast<UnsignedBatch> (a.v) >> n);
}
// clang-format on

/** Reinterprets the bits. */
inline Float4 asFloat (Int4 x) noexcept
{
    return xsimd::bitwise_cast<FloatBatch> (x.v);
}
inline Int4 asInt (Float4 x) noexcept
{
    return xsimd::bitwise_cast<IntBatch> (x.v);
}
/** -1 (all bits) where the mask is set, 0 elsewhere. */
inline Int4 asInt (Mask4 m) noexcept
{
    return xsimd::select (xsimd::bool_cast (m.v), IntBatch (-1), IntBatch (0));
}
/** The lanes whose integer is not 0 (all bits set, as a comparison leaves them). */
inline Mask4 asMask (Int4 x) noexcept
{
    return { xsimd::bool_cast (x.v != IntBatch (0)) };
}

inline Mask4 operator< (Int4 a, Int4 b) noexcept
{
    return { xsimd::bool_cast (a.v < b.v) };
}
inline Mask4 operator== (Int4 a, Int4 b) noexcept
{
    return { xsimd::bool_cast (a.v == b.v) };
}

/** Lane by lane: a where the mask is set, b elsewhere. */
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept
{
    return xsimd::select (m.v, a.v, b.v);
}

inline Int4 select (Mask4 m, Int4 a, Int4 b) noexcept
{
    return xsimd::select (xsimd::bool_cast (m.v), a.v, b.v);
}

/** a < b ? a : b, lane by lane: NaN in a gives b, as the scalar expression does. */
inline Float4 min (Float4 a, Float4 b) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return xsimd::min (a.v, b.v); // minps is exactly this expression
#else
    return select (a < b, a, b);
#endif
}
/** a > b ? a : b, lane by lane: NaN in a gives b. */
inline Float4 max (Float4 a, Float4 b) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return xsimd::max (a.v, b.v);
#else
    return select (a > b, a, b);
#endif
}
inline Float4 abs (Float4 a) noexcept
{
    return xsimd::abs (a.v);
}

/** Nearest integer, ties to even, for |x| < 2^31. */
inline Int4 roundToInt (Float4 x) noexcept
{
    return xsimd::nearbyint_as_int (x.v);
}
/** Truncation toward zero for |x| < 2^31, as a cast does. */
inline Int4 truncateToInt (Float4 x) noexcept
{
    return xsimd::to_int (x.v);
}
inline Float4 toFloat (Int4 x) noexcept
{
    return xsimd::to_float (x.v);
}

/** Exactly std::floor for every float: values of 2^23 and above (and NaN) are already whole and
    pass unchanged, the rest truncate and step down where truncation went up. */
inline Float4 floor (Float4 x) noexcept
{
    const Float4 truncated = toFloat (truncateToInt (x));
    const Float4 down = select (x < truncated, truncated - 1.0f, truncated);
    return select (abs (x) < 8388608.0f, down, x);
}

/** Exactly what (float) x gives for an unsigned 32-bit x: the two halves convert exactly and
    their sum is rounded once. */
inline Float4 unsignedToFloat (Int4 x) noexcept
{
    const Float4 high = toFloat (shiftRight<16> (x));
    const Float4 low = toFloat (x & Int4 (0xffff));
    return high * 65536.0f + low;
}

/** Lanes rearranged: lane k of the result is lane i_k of x. */
template <unsigned i0, unsigned i1, unsigned i2, unsigned i3>
inline Float4 shuffle (Float4 x) noexcept
{
    return xsimd::swizzle (x.v, xsimd::batch_constant<UnsignedBatch, i0, i1, i2, i3>());
}

/** x with the sign bit of `sign` added (or-ed) to its own. */
inline Float4 orSignOf (Float4 x, Float4 sign) noexcept
{
    return asFloat (asInt (x) | (asInt (sign) & Int4 (std::int32_t (0x80000000u))));
}

/** Lane k of `here` is base[at[k]] and lane k of `next` is base[at[k] + 1]: each pair of
    neighbours comes in one 8-byte load, two pairs to a vector, then the two are split. */
inline void loadPairs (const float* base, const std::int32_t* at, Float4& here, Float4& next) noexcept
{
    using Pairs = xsimd::batch<double, Arch4>;
    alignas (16) double pair[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy (&pair[k], base + at[k], sizeof (double));
    const FloatBatch first = xsimd::bitwise_cast<FloatBatch> (Pairs::load_aligned (pair));
    const FloatBatch second = xsimd::bitwise_cast<FloatBatch> (Pairs::load_aligned (pair + 2));
    const FloatBatch even = xsimd::zip_lo (first, second), odd = xsimd::zip_hi (first, second);
    here = xsimd::zip_lo (even, odd);
    next = xsimd::zip_hi (even, odd);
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
    const Float4 pairs = min (x, shuffle<2, 3, 2, 3> (x));
    return min (pairs, shuffle<1, 1, 1, 1> (pairs)).lane0();
}

inline float maxLanes (Float4 x) noexcept
{
    const Float4 pairs = max (x, shuffle<2, 3, 2, 3> (x));
    return max (pairs, shuffle<1, 1, 1, 1> (pairs)).lane0();
}

/** Lanes j .. j + 3 that fall below `count`: the part of the last vector of a loop that belongs
    to it. */
inline Mask4 isBelow (int j, int count) noexcept
{
    return Float4::lanes (0.0f, 1.0f, 2.0f, 3.0f) + (float) j < Float4 ((float) count);
}

/** Sum of the four lanes, as (l0 + l2) + (l1 + l3). */
inline float sumLanes (Float4 x) noexcept
{
    const Float4 pairs = x + shuffle<2, 3, 2, 3> (x);
    return (pairs + shuffle<1, 1, 1, 1> (pairs)).lane0();
}

/** Four rows in, four columns out: after the call a holds the lanes 0 of the four rows, and so
    on. */
inline void transpose (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    using Pairs = xsimd::batch<double, Arch4>;
    const FloatBatch ab0 = xsimd::zip_lo (a.v, b.v), ab1 = xsimd::zip_hi (a.v, b.v);
    const FloatBatch cd0 = xsimd::zip_lo (c.v, d.v), cd1 = xsimd::zip_hi (c.v, d.v);
    const auto pairs = [] (FloatBatch x) { return xsimd::bitwise_cast<Pairs> (x); };
    const auto floats = [] (Pairs x) { return xsimd::bitwise_cast<FloatBatch> (x); };
    a = floats (xsimd::zip_lo (pairs (ab0), pairs (cd0)));
    b = floats (xsimd::zip_hi (pairs (ab0), pairs (cd0)));
    c = floats (xsimd::zip_lo (pairs (ab1), pairs (cd1)));
    d = floats (xsimd::zip_hi (pairs (ab1), pairs (cd1)));
}

} // namespace quillhaven::simd
