#include "engine/LibraryExp2.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

/*  Where the engine takes the vector exponential for the oscillator increments, it must give the
    C library's exp2f bit for bit, or the phases would drift from the plain render. The load-time
    check looks at a few thousand arguments; this sweeps every 61st float of both signs up to 20,
    far past the oscillators' range, and the tiny ones down to the smallest normal, through the
    four-wide form and, where the processor has AVX-512, the eight-wide one. */

TEST (LibraryExp2, GivesTheLibrarysBitsWhereverItIsTaken)
{
    if (! orvane::isExp2Fused())
        GTEST_SKIP() << "the vector exponential is not taken on this machine";

    using Form = void (*) (const float*, float*, int);
    std::vector<std::pair<const char*, Form>> forms{ { "four-wide", orvane::exp2Fused } };
#if defined(__x86_64__)
    if (__builtin_cpu_supports ("avx512f"))
        forms.emplace_back ("eight-wide", orvane::exp2FusedWide);
#endif

    for (const auto& [name, form] : forms)
    {
        SCOPED_TRACE (name);
        constexpr int batch = 4096;
        std::vector<float> x (batch), y (batch);
        long mismatches = 0, checked = 0;
        float firstMismatch = 0.0f;
        const auto run = [&] (int n)
        {
            form (x.data(), y.data(), n);
            for (int k = 0; k < n; ++k)
            {
                const float expected = std::exp2 (x[k]);
                if (std::memcmp (&expected, &y[k], sizeof (float)) != 0 && mismatches++ == 0)
                    firstMismatch = x[k];
            }
            checked += n;
        };

        float twenty = 20.0f;
        std::uint32_t top;
        std::memcpy (&top, &twenty, sizeof (top));
        for (const std::uint32_t sign : { 0u, 0x80000000u })
        {
            int n = 0;
            for (std::uint32_t bits = 0x00800000u; bits <= top; bits += 61)
            {
                const std::uint32_t pattern = bits | sign;
                std::memcpy (&x[(size_t) n], &pattern, sizeof (float));
                if (++n == batch)
                {
                    run (n);
                    n = 0;
                }
            }
            for (; n % 8 != 0; ++n)
                x[(size_t) n] = 0.0f;
            run (n);
        }

        std::printf ("    %ld arguments checked (%s)\n", checked, name);
        EXPECT_EQ (mismatches, 0) << "first at " << firstMismatch;
    }
}
