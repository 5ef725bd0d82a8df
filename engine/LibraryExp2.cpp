#include "engine/LibraryExp2.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane
{

#if defined(__x86_64__)

namespace
{
// 2^(i/32) with i's bits taken out of the exponent field, so that adding k << 47 for an integer
// k = 32 e + i gives 2^(e + i/32).
alignas (64) constexpr std::uint64_t table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double shift = 0x1.8p+47; // rounds x to a multiple of 1/32 in its low bits
constexpr double c0 = 0x1.c6af84b912394p-5, c1 = 0x1.ebfce50fac4f3p-3, c2 = 0x1.62e42ff0c52d6p-1;

__attribute__ ((target ("avx2,fma"))) void exp2FusedOn (const float* x, float* y, int n) noexcept
{
    const __m256d shifts = _mm256_set1_pd (shift);
    for (int k = 0; k < n; k += 4)
    {
        // x = k/32 + r, |r| <= 1/64; 2^x = 2^(k/32) (1 + c2 r + c1 r^2 + c0 r^3).
        const __m256d xd = _mm256_cvtps_pd (_mm_loadu_ps (x + k));
        const __m256d kdShifted = _mm256_add_pd (xd, shifts);
        const __m256i ki = _mm256_castpd_si256 (kdShifted);
        const __m256d r = _mm256_sub_pd (xd, _mm256_sub_pd (kdShifted, shifts));
        // Four loads from the table: a gather is slower than that on the processors that have one.
        alignas (32) std::uint64_t at[4];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (at),
                            _mm256_and_si256 (ki, _mm256_set1_epi64x (31)));
        const __m128i low = _mm_set_epi64x ((long long) table[at[1]], (long long) table[at[0]]);
        const __m128i high = _mm_set_epi64x ((long long) table[at[3]], (long long) table[at[2]]);
        const __m256i entry = _mm256_inserti128_si256 (_mm256_castsi128_si256 (low), high, 1);
        const __m256d s =
            _mm256_castsi256_pd (_mm256_add_epi64 (entry, _mm256_slli_epi64 (ki, 47)));
        const __m256d z = _mm256_fmadd_pd (r, _mm256_set1_pd (c0), _mm256_set1_pd (c1));
        const __m256d r2 = _mm256_mul_pd (r, r);
        __m256d p = _mm256_fmadd_pd (r, _mm256_set1_pd (c2), _mm256_set1_pd (1.0));
        p = _mm256_fmadd_pd (z, r2, p);
        _mm_storeu_ps (y + k, _mm256_cvtpd_ps (_mm256_mul_pd (p, s)));
    }
}

/** The same steps eight at a time; the whole table fits in four registers, so the lookup is two
    permutes and a blend. */
__attribute__ ((target ("avx512f"))) void exp2FusedWideOn (const float* x, float* y, int n) noexcept
{
    const __m512d shifts = _mm512_set1_pd (shift);
    const auto* const entries = reinterpret_cast<const double*> (table);
    const __m512d first0 = _mm512_load_pd (entries), first1 = _mm512_load_pd (entries + 8);
    const __m512d second0 = _mm512_load_pd (entries + 16), second1 = _mm512_load_pd (entries + 24);
    for (int k = 0; k < n; k += 8)
    {
        const __m512d xd = _mm512_cvtps_pd (_mm256_loadu_ps (x + k));
        const __m512d kdShifted = _mm512_add_pd (xd, shifts);
        const __m512i ki = _mm512_castpd_si512 (kdShifted);
        const __m512d r = _mm512_sub_pd (xd, _mm512_sub_pd (kdShifted, shifts));
        const __m512d inFirst = _mm512_permutex2var_pd (first0, ki, first1);
        const __m512d inSecond = _mm512_permutex2var_pd (second0, ki, second1);
        const __mmask8 isSecond = _mm512_test_epi64_mask (ki, _mm512_set1_epi64 (16));
        const __m512i entry =
            _mm512_castpd_si512 (_mm512_mask_blend_pd (isSecond, inFirst, inSecond));
        const __m512d s =
            _mm512_castsi512_pd (_mm512_add_epi64 (entry, _mm512_slli_epi64 (ki, 47)));
        const __m512d z = _mm512_fmadd_pd (r, _mm512_set1_pd (c0), _mm512_set1_pd (c1));
        const __m512d r2 = _mm512_mul_pd (r, r);
        __m512d p = _mm512_fmadd_pd (r, _mm512_set1_pd (c2), _mm512_set1_pd (1.0));
        p = _mm512_fmadd_pd (z, r2, p);
        _mm256_storeu_ps (y + k, _mm512_cvtpd_ps (_mm512_mul_pd (p, s)));
    }
}

/** Arguments across the oscillators' range and beyond, irregular in their low bits. */
bool agreesWithLibrary (void (*exp2On) (const float*, float*, int)) noexcept
{
    constexpr int count = 4096;
    alignas (32) float x[count], y[count];
    std::uint32_t state = 0x9e3779b9u;
    for (int k = 0; k < count; ++k)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x[k] = -16.0f + 28.0f * (float) (state >> 8) * 0x1.0p-24f;
    }
    exp2On (x, y, count);
    for (int k = 0; k < count; ++k)
    {
        const float expected = std::exp2 (x[k]);
        if (std::memcmp (&y[k], &expected, sizeof (float)) != 0)
            return false;
    }
    return true;
}

bool checkOnce() noexcept
{
    __builtin_cpu_init();
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        return false;
    // The AVX-512 voices take the eight-wide form: where it exists it must agree as well.
    return agreesWithLibrary (exp2FusedOn)
           && (! __builtin_cpu_supports ("avx512f") || agreesWithLibrary (exp2FusedWideOn));
}

/** Settled while the library loads, so the audio thread never meets a first-use guard. */
const bool isFused = checkOnce();
} // namespace

bool isExp2Fused() noexcept
{
    return isFused;
}

void exp2Fused (const float* x, float* y, int n) noexcept
{
    exp2FusedOn (x, y, n);
}

void exp2FusedWide (const float* x, float* y, int n) noexcept
{
    exp2FusedWideOn (x, y, n);
}

#else

bool isExp2Fused() noexcept
{
    return false;
}

void exp2Fused (const float* x, float* y, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        y[k] = std::exp2 (x[k]);
}

void exp2FusedWide (const float* x, float* y, int n) noexcept
{
    exp2Fused (x, y, n);
}

#endif

} // namespace orvane
