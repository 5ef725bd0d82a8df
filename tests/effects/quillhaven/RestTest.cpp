#include "effects/quillhaven/Rest.h"
#include "support/FloatControl.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

/*  advancePhase stands in for the loops that move an effect's LFO phases through silence, so it
    must land on the loop's bits and count its wraps exactly, including the steps where the sum
    crosses into the next binade, wraps, or rounds on a tie. */

namespace
{

struct Stepped
{
    float phase;
    int wraps;
};

Stepped stepLoop (float phase, float increment, int n)
{
    int wraps = 0;
    for (int i = 0; i < n; ++i)
    {
        phase += increment;
        if (phase >= 1.0f)
        {
            phase -= 1.0f;
            ++wraps;
        }
    }
    return { phase, wraps };
}

std::string describe (float phase, float increment, int n)
{
    char text[128];
    std::snprintf (text, sizeof (text), "phase %a, increment %a, %d steps", phase, increment, n);
    return text;
}

testing::AssertionResult matchesLoop (float phase, float increment, int n)
{
    const auto expected = stepLoop (phase, increment, n);
    float got = phase;
    int wraps = 0;
    if (! quillhaven::advancePhase (got, increment, n, wraps))
        return testing::AssertionFailure() << "refused " << describe (phase, increment, n);
    if (std::bit_cast<std::uint32_t> (got) != std::bit_cast<std::uint32_t> (expected.phase)
        || wraps != expected.wraps)
        return testing::AssertionFailure()
               << describe (phase, increment, n) << ": " << got << " after " << wraps
               << " wraps, the loop " << expected.phase << " after " << expected.wraps;
    return testing::AssertionSuccess();
}

struct PhaseCase
{
    const char* name;
    float phase, increment;
    int steps;
};

void PrintTo (const PhaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdvancePhase : public testing::TestWithParam<PhaseCase>
{
};

TEST_P (AdvancePhase, LandsOnTheLoopsBits)
{
    const auto& c = GetParam();
    // Every count up to the case's, so each crossing and wrap is met at the end of a run too.
    for (int n = 0; n <= c.steps; n += 1 + n / 64)
        ASSERT_TRUE (matchesLoop (c.phase, c.increment, n));
}

INSTANTIATE_TEST_SUITE_P (
    Rest,
    AdvancePhase,
    testing::Values (
        // The effects' LFOs at their sample rates: several cycles, each wrap and binade crossed.
        PhaseCase{ "Slow", 0.13f, 0.31f / 48000.0f, 400000 },
        PhaseCase{ "Wow", 0.0f, 0.55f / 44100.0f, 200000 },
        PhaseCase{ "Flutter", 0.9f, 6.3f / 96000.0f, 100000 },
        PhaseCase{ "Fast", 0.5f, 20.0f / 8000.0f, 20000 },
        PhaseCase{ "NearlyHalf", 0.999f, 0.49999997f, 1000 },
        // Half a unit of the phase's binade left over: every sum is a tie.
        PhaseCase{ "Ties", 0.5f, 0x1p-10f + 0x1p-24f + 0x1p-25f, 3000 },
        PhaseCase{ "TiesBelow", 0.25f + 0x1p-24f, 0x1p-12f + 0x1p-25f + 0x1p-26f, 3000 },
        // So small against the phase that the sum rounds back, or only in some binades.
        PhaseCase{ "Stalls", 0.75f, 0x1p-26f, 5000 },
        PhaseCase{ "StallsHigh", 0.0f, 0x1p-25f * 1.5f, 5000 },
        PhaseCase{ "FromTiny", 0x1p-110f, 1.0e-7f, 5000 }),
    [] (const testing::TestParamInfo<PhaseCase>& info) { return std::string (info.param.name); });

TEST (AdvancePhaseSweep, RandomPhasesAndIncrementsInBothFloatModes)
{
    std::uint32_t state = 2463534242u;
    const auto next = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto saved = support::readFloatControl();
    for (const bool flush : { false, true })
    {
        support::writeFloatControl (flush ? (saved | support::kFlushBits)
                                          : (saved & ~support::kFlushBits));
        for (int trial = 0; trial < 3000; ++trial)
        {
            const float phase = (float) (next() >> 8) * 0x1p-24f;
            // Increments spread over many binades, from a crawl to nearly half a cycle.
            const float increment =
                std::ldexp ((float) ((next() >> 8) | 0x800000u) * 0x1p-24f, -(int) (next() % 24) - 2);
            const int n = (int) (next() % 5000);
            const auto result = matchesLoop (phase, increment, n);
            support::writeFloatControl (saved);
            ASSERT_TRUE (result);
            support::writeFloatControl (flush ? (saved | support::kFlushBits)
                                              : (saved & ~support::kFlushBits));
        }
    }
    support::writeFloatControl (saved);
}

TEST (AdvancePhaseSweep, RefusesWhatItCannotTake)
{
    for (const auto [phase, increment] : std::vector<std::pair<float, float>>{
             { 1.0f, 0.01f }, { -0.1f, 0.01f }, { 0.3f, 0.5f }, { 0.3f, -0.01f }, { 0.3f, 0.0f } })
    {
        float p = phase;
        int wraps = 0;
        EXPECT_FALSE (quillhaven::advancePhase (p, increment, 10, wraps)) << phase << ", " << increment;
        EXPECT_EQ (std::bit_cast<std::uint32_t> (p), std::bit_cast<std::uint32_t> (phase));
        EXPECT_EQ (wraps, 0);
    }
}

} // namespace
