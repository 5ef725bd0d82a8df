#include "common/Random.h"

#include <cstdint>
#include <gtest/gtest.h>

/*  skipRandom stands in for the draws the cassette makes through silence on the shared random
    source: after it, every later draw must be the one the plain draws would have given. */

namespace
{

TEST (SkipRandom, LeavesTheStateTheDrawsLeave)
{
    for (const std::uint32_t seed : { 1u, 2654435769u, 12630u, 0x80000000u, 0xffffffffu })
        for (const std::uint32_t n : { 0u, 1u, 2u, 3u, 31u, 32u, 33u, 1024u, 1025u, 48001u, 1u << 20 })
        {
            std::uint32_t drawn = seed, skipped = seed;
            for (std::uint32_t i = 0; i < n; ++i)
                orvane::nextBipolar (drawn);
            orvane::skipRandom (skipped, n);
            ASSERT_EQ (skipped, drawn) << "seed " << seed << ", " << n << " draws";
        }
}

} // namespace
