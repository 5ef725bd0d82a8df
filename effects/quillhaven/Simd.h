#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <xsimd/xsimd.hpp>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h> // every set's intrinsics, for the wider paths' own files
#endif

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

template <class Arch> struct Floats;
template <class Arch> struct Ints;

/** All bits set in a lane where a comparison held. */
template <class Arch> struct Masks
{
    using Batch = xsimd::batch_bool<float, Arch>;
    static constexpr int size = (int) Batch::size;

    Batch v;

    /** Bit k set when lane k is set. */
    int bits() const noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        // A set lane has its sign bit set: one instruction gathers them. xsimd 8 has no call for
        // it; elsewhere its select and a sum of weights do the same.
        if constexpr (size == 4)
            return _mm_movemask_ps (v);
        else if constexpr (size == 8)
            return _mm256_movemask_ps (v);
        else
            return (int) static_cast<typename Batch::register_type> (v);
#else
        static_assert (size == 4);
        using IntBatch = xsimd::batch<std::int32_t, Arch>;
        alignas (16) static constexpr std::int32_t weights[4] = { 1, 2, 4, 8 };
        alignas (16) std::int32_t lanes[4];
        xsimd::select (xsimd::bool_cast (v), IntBatch::load_aligned (weights), IntBatch (0))
            .store_aligned (lanes);
        return (lanes[0] | lanes[1]) | (lanes[2] | lanes[3]);
#endif
    }
    bool any() const noexcept
    {
        return xsimd::any (v);
    }
    bool all() const noexcept
    {
        return xsimd::all (v);
    }

    friend Masks operator& (Masks a, Masks b) noexcept
    {
        return { a.v & b.v };
    }
    friend Masks operator| (Masks a, Masks b) noexcept
    {
        return { a.v | b.v };
    }
    /** a and not b. */
    friend Masks andNot (Masks a, Masks b) noexcept
    {
        return { a.v & ! b.v };
    }
};

/*  The lane types are templates on the instruction set so that the voice render can also run
    eight or sixteen voices to a vector (engine/LaneRenderKernel.h); everything else uses the
    four-lane names below. Arithmetic and comparisons are friends found through their operands,
    so a float operand converts to lanes on either side, as it did before they were templates. */
template <class Arch> struct Floats
{
    using Batch = xsimd::batch<float, Arch>;
    static constexpr int size = (int) Batch::size;

    Batch v;

    Floats() noexcept = default;
    Floats (Batch x) noexcept : v (x) {}
    Floats (float x) noexcept : v (x) {}

    static Floats load (const float* p) noexcept { return Batch::load_unaligned (p); }
    void store (float* p) const noexcept { v.store_unaligned (p); }
    /** Lanes from four floats, first argument in lane 0. */
    static Floats lanes (float a, float b, float c, float d) noexcept requires (size == 4)
    {
        alignas (16) const float values[4] = { a, b, c, d };
        return Batch::load_aligned (values);
    }
    float lane0() const noexcept { return v.get (0); }

    // clang-format off
    friend Floats operator+ (Floats a, Floats b) noexcept { return a.v + b.v; }
    friend Floats operator- (Floats a, Floats b) noexcept { return a.v - b.v; }
    friend Floats operator* (Floats a, Floats b) noexcept { return a.v * b.v; }
    // clang-format on
    /** IEEE division. xsimd 8 divides on aarch64 as on 32-bit ARM, by a reciprocal estimate and
        two Newton steps, which misses the rounded quotient by an ulp now and then; the
        compiler's own vector division is the exact instruction. */
    friend Floats operator/ (Floats a, Floats b) noexcept
    {
#if defined(__aarch64__)
        using Register = typename Batch::register_type;
        return Batch (static_cast<Register> (a.v) / static_cast<Register> (b.v));
#else
        return a.v / b.v;
#endif
    }
    // clang-format off
    friend Floats operator- (Floats a) noexcept { return -a.v; }
    friend Floats& operator+= (Floats& a, Floats b) noexcept { return a = a + b; }
    friend Floats& operator-= (Floats& a, Floats b) noexcept { return a = a - b; }
    friend Floats& operator*= (Floats& a, Floats b) noexcept { return a = a * b; }

    friend Masks<Arch> operator< (Floats a, Floats b) noexcept { return { a.v < b.v }; }
    friend Masks<Arch> operator<= (Floats a, Floats b) noexcept { return { a.v <= b.v }; }
    friend Masks<Arch> operator> (Floats a, Floats b) noexcept { return { a.v > b.v }; }
    friend Masks<Arch> operator>= (Floats a, Floats b) noexcept { return { a.v >= b.v }; }
    friend Masks<Arch> operator== (Floats a, Floats b) noexcept { return { a.v == b.v }; }
    // clang-format on
};

template <class Arch> struct Ints
{
    using Batch = xsimd::batch<std::int32_t, Arch>;
    using UnsignedBatch = xsimd::batch<std::uint32_t, Arch>;
    static constexpr int size = (int) Batch::size;

    Batch v;

    Ints() noexcept = default;
    Ints (Batch x) noexcept : v (x) {}
    explicit Ints (std::int32_t x) noexcept : v (x) {}

    static Ints lanes (std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) noexcept
        requires (size == 4)
    {
        alignas (16) const std::int32_t values[4] = { a, b, c, d };
        return Batch::load_aligned (values);
    }
    static Ints load (const std::int32_t* p) noexcept { return Batch::load_unaligned (p); }
    void store (std::int32_t* p) const noexcept { v.store_unaligned (p); }
    static Ints load (const std::uint32_t* p) noexcept
    {
        return xsimd::bitwise_cast<Batch> (UnsignedBatch::load_unaligned (p));
    }
    void store (std::uint32_t* p) const noexcept
    {
        xsimd::bitwise_cast<UnsignedBatch> (v).store_unaligned (p);
    }

    // clang-format off
    friend Ints operator+ (Ints a, Ints b) noexcept { return a.v + b.v; }
    friend Ints operator- (Ints a, Ints b) noexcept { return a.v - b.v; }
    friend Ints operator^ (Ints a, Ints b) noexcept { return a.v ^ b.v; }
    friend Ints operator& (Ints a, Ints b) noexcept { return a.v & b.v; }
    friend Ints operator| (Ints a, Ints b) noexcept { return a.v | b.v; }
    // clang-format on
    friend Masks<Arch> operator<(Ints a, Ints b) noexcept
    {
        return { xsimd::bool_cast (a.v < b.v) };
    }
    friend Masks<Arch> operator== (Ints a, Ints b) noexcept
    {
        return { xsimd::bool_cast (a.v == b.v) };
    }
};

using Float4 = Floats<Arch4>;
using Int4 = Ints<Arch4>;
using Mask4 = Masks<Arch4>;
using FloatBatch = Float4::Batch;
using IntBatch = Int4::Batch;
using UnsignedBatch = Int4::UnsignedBatch;
using MaskBatch = Mask4::Batch;

template <int n, class Arch> Ints<Arch> shiftLeft (Ints<Arch> a) noexcept
{
    return a.v << n;
}
/** Logical shift: zeros come in at the top, as for unsigned integers. */
template <int n, class Arch> Ints<Arch> shiftRight (Ints<Arch> a) noexcept
{
    using Signed = typename Ints<Arch>::Batch;
    using Unsigned = typename Ints<Arch>::UnsignedBatch;
    return xsimd::bitwise_cast<Signed> (xsimd::bitwise_cast<Unsigned> (a.v) >> n);
}

/** Reinterprets the bits. */
template <class Arch> Floats<Arch> asFloat (Ints<Arch> x) noexcept
{
    return xsimd::bitwise_cast<typename Floats<Arch>::Batch> (x.v);
}
template <class Arch> Ints<Arch> asInt (Floats<Arch> x) noexcept
{
    return xsimd::bitwise_cast<typename Ints<Arch>::Batch> (x.v);
}
/** -1 (all bits) where the mask is set, 0 elsewhere. */
template <class Arch> Ints<Arch> asInt (Masks<Arch> m) noexcept
{
    using Batch = typename Ints<Arch>::Batch;
    return xsimd::select (xsimd::bool_cast (m.v), Batch (-1), Batch (0));
}
/** The lanes whose integer is not 0 (all bits set, as a comparison leaves them). */
template <class Arch> Masks<Arch> asMask (Ints<Arch> x) noexcept
{
    using Batch = typename Ints<Arch>::Batch;
    return { xsimd::bool_cast (x.v != Batch (0)) };
}

/** Lane by lane: a where the mask is set, b elsewhere. */
template <class Arch>
Floats<Arch> select (Masks<Arch> m,
                     std::type_identity_t<Floats<Arch>> a,
                     std::type_identity_t<Floats<Arch>> b) noexcept
{
    return xsimd::select (m.v, a.v, b.v);
}

template <class Arch>
Ints<Arch> select (Masks<Arch> m,
                   std::type_identity_t<Ints<Arch>> a,
                   std::type_identity_t<Ints<Arch>> b) noexcept
{
    return xsimd::select (xsimd::bool_cast (m.v), a.v, b.v);
}

/** a < b ? a : b, lane by lane: NaN in a gives b, as the scalar expression does. */
template <class Arch>
Floats<Arch> min (Floats<Arch> a, std::type_identity_t<Floats<Arch>> b) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return xsimd::min (a.v, b.v); // minps is exactly this expression
#else
    return select (a < b, a, b);
#endif
}
template <class Arch> Floats<Arch> min (float a, Floats<Arch> b) noexcept
{
    return min (Floats<Arch> (a), b);
}
/** a > b ? a : b, lane by lane: NaN in a gives b. */
template <class Arch>
Floats<Arch> max (Floats<Arch> a, std::type_identity_t<Floats<Arch>> b) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return xsimd::max (a.v, b.v);
#else
    return select (a > b, a, b);
#endif
}
template <class Arch> Floats<Arch> max (float a, Floats<Arch> b) noexcept
{
    return max (Floats<Arch> (a), b);
}
template <class Arch> Floats<Arch> abs (Floats<Arch> a) noexcept
{
    return xsimd::abs (a.v);
}

/** Nearest integer, ties to even, for |x| < 2^31. */
template <class Arch> Ints<Arch> roundToInt (Floats<Arch> x) noexcept
{
    return xsimd::nearbyint_as_int (x.v);
}
/** Truncation toward zero for |x| < 2^31, as a cast does. */
template <class Arch> Ints<Arch> truncateToInt (Floats<Arch> x) noexcept
{
    return xsimd::to_int (x.v);
}
template <class Arch> Floats<Arch> toFloat (Ints<Arch> x) noexcept
{
    return xsimd::to_float (x.v);
}

/** Exactly std::floor for every float: values of 2^23 and above (and NaN) are already whole and
    pass unchanged, the rest truncate and step down where truncation went up. */
template <class Arch> Floats<Arch> floor (Floats<Arch> x) noexcept
{
    const Floats<Arch> truncated = toFloat (truncateToInt (x));
    const Floats<Arch> down = select (x < truncated, truncated - 1.0f, truncated);
    return select (abs (x) < 8388608.0f, down, x);
}

/** Exactly what (float) x gives for an unsigned 32-bit x: the two halves convert exactly and
    their sum is rounded once. */
template <class Arch> Floats<Arch> unsignedToFloat (Ints<Arch> x) noexcept
{
    const Floats<Arch> high = toFloat (shiftRight<16> (x));
    const Floats<Arch> low = toFloat (x & Ints<Arch> (0xffff));
    return high * 65536.0f + low;
}

/** x with the sign bit of `sign` added (or-ed) to its own. */
template <class Arch>
Floats<Arch> orSignOf (Floats<Arch> x, std::type_identity_t<Floats<Arch>> sign) noexcept
{
    return asFloat (asInt (x) | (asInt (sign) & Ints<Arch> (std::int32_t (0x80000000u))));
}

/** Lanes rearranged: lane k of the result is lane i_k of x. */
template <unsigned i0, unsigned i1, unsigned i2, unsigned i3>
inline Float4 shuffle (Float4 x) noexcept
{
    return xsimd::swizzle (x.v, xsimd::batch_constant<UnsignedBatch, i0, i1, i2, i3>());
}

/** Lane k of `here` is base[index lane k], of `next` the float after it. Each pair of neighbours
    comes in one 8-byte load, two pairs to a 128-bit vector and four to a 256-bit one, then even
    floats are split from odd. On the wider sets that beats their gather instructions, which take
    each float on its own, on the processors we have. */
template <class Arch>
inline void
loadPairs (const float* base, Ints<Arch> index, Floats<Arch>& here, Floats<Arch>& next) noexcept
{
    constexpr int size = Floats<Arch>::size;
    alignas (64) std::int32_t at[Floats<Arch>::Batch::size];
    index.store (at);
    if constexpr (size == 4)
    {
        using Pairs = xsimd::batch<double, Arch>;
        using Batch = typename Floats<Arch>::Batch;
        alignas (16) double pair[4];
        for (int k = 0; k < 4; ++k)
            std::memcpy (&pair[k], base + at[k], sizeof (double));
        const Batch first = xsimd::bitwise_cast<Batch> (Pairs::load_aligned (pair));
        const Batch second = xsimd::bitwise_cast<Batch> (Pairs::load_aligned (pair + 2));
        const Batch even = xsimd::zip_lo (first, second), odd = xsimd::zip_hi (first, second);
        here = xsimd::zip_lo (even, odd);
        next = xsimd::zip_hi (even, odd);
    }
    else
    {
#if defined(__x86_64__) || defined(__i386__)
        const auto pair = [base, &at] (int k)
        { return reinterpret_cast<const __m64*> (base + at[k]); };
        const auto quad = [&pair] (int k)
        {
            const __m128 low =
                _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (k)), pair (k + 1));
            const __m128 high =
                _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (k + 2)), pair (k + 3));
            return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
        };
        // Within each 128-bit half the shuffle takes floats 0 and 2 (or 1 and 3) of both
        // registers; the permute then puts the four 64-bit pieces in lane order.
        const auto split = [] (__m256 first, __m256 second, __m256& even, __m256& odd)
        {
            const auto order = [] (__m256 x)
            {
                return _mm256_castpd_ps (
                    _mm256_permute4x64_pd (_mm256_castps_pd (x), _MM_SHUFFLE (3, 1, 2, 0)));
            };
            even = order (_mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
            odd = order (_mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
        };
        using Batch = typename Floats<Arch>::Batch;
        __m256 even, odd;
        split (quad (0), quad (4), even, odd);
        if constexpr (size == 8)
        {
            here = Batch (even);
            next = Batch (odd);
        }
        else
        {
            static_assert (size == 16);
            __m256 evenHigh, oddHigh;
            split (quad (8), quad (12), evenHigh, oddHigh);
            const auto join = [] (__m256 low, __m256 high)
            {
                return _mm512_castpd_ps (_mm512_insertf64x4 (
                    _mm512_castpd256_pd512 (_mm256_castps_pd (low)), _mm256_castps_pd (high), 1));
            };
            here = Batch (join (even, evenHigh));
            next = Batch (join (odd, oddHigh));
        }
#else
        static_assert (size == 4, "only x86 has the wider sets");
#endif
    }
}

/** 0, 1, 2, ... in lane order, as floats or as integers; any width. */
template <class Arch> Floats<Arch> laneNumbers() noexcept
{
    alignas (64) static constexpr float numbers[16] = { 0, 1, 2,  3,  4,  5,  6,  7,
                                                        8, 9, 10, 11, 12, 13, 14, 15 };
    return Floats<Arch>::load (numbers);
}
template <class Arch> Ints<Arch> laneIndices() noexcept
{
    alignas (64) static constexpr std::int32_t numbers[16] = { 0, 1, 2,  3,  4,  5,  6,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15 };
    return Ints<Arch>::load (numbers);
}

/** The smallest and the largest lane of any width, for lanes that are not NaN (whose order then
    does not matter). */
template <class Arch> float smallestLane (Floats<Arch> x) noexcept
{
    alignas (64) float lanes[Floats<Arch>::size];
    x.store (lanes);
    float smallest = lanes[0];
    for (const float lane : lanes)
        smallest = lane < smallest ? lane : smallest;
    return smallest;
}
template <class Arch> float largestLane (Floats<Arch> x) noexcept
{
    alignas (64) float lanes[Floats<Arch>::size];
    x.store (lanes);
    float largest = lanes[0];
    for (const float lane : lanes)
        largest = lane > largest ? lane : largest;
    return largest;
}

/** Zeroes an array from `used` up to the next multiple of `width` (four unless told), so that a
    loop taking that many samples at a time computes its last lanes on harmless values. */
inline void clearTail (float* values, int used, int width = 4) noexcept
{
    for (int i = used; i % width != 0; ++i)
        values[i] = 0.0f;
}

/** The smallest of the four lanes (for lanes that are not NaN). */
inline float minLanes (Float4 x) noexcept
{
    const Float4 pairs = min (x, shuffle<2, 3, 2, 3> (x));
    return min (pairs, shuffle<1, 1, 1, 1> (pairs)).lane0();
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
