#include "effects/Sampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using orvane::Sampler;

namespace
{
// Runs one channel (the same value on both sides) and returns the left outputs.
std::vector<float> run (Sampler& sampler, const std::vector<float>& input, float crush)
{
    std::vector<float> out;
    for (auto x : input)
    {
        float l = x, r = x;
        sampler.process (l, r, crush);
        EXPECT_EQ (l, r);
        out.push_back (l);
    }
    return out;
}

// At crush 1 the 15th sample is the first new pick-up.
float firstPickUpAtFullCrush (float input)
{
    Sampler sampler;
    const auto out = run (sampler, std::vector<float> (15, input), 1.0f);
    return out.back();
}
} // namespace

TEST (Sampler, FullCrushHoldsFifteenSamples)
{
    // Inputs on the 1/16 grid survive the 16-step quantiser untouched, so every output must be
    // exactly the input at the last pick-up: samples 14, 29, 44, ... (0 before the first).
    std::vector<float> input;
    for (int i = 0; i < 150; ++i)
        input.push_back ((float) ((i * 7) % 31 - 15) / 16.0f);

    Sampler sampler;
    const auto out = run (sampler, input, 1.0f);

    for (int i = 0; i < (int) input.size(); ++i)
    {
        const int lastPickUp = 15 * ((i + 1) / 15) - 1;
        const float expected = lastPickUp < 0 ? 0.0f : input[(size_t) lastPickUp];
        EXPECT_EQ (out[(size_t) i], expected) << "sample " << i;
    }
}

TEST (Sampler, FullCrushQuantisesToSixteenthsRoundingHalvesAwayFromZero)
{
    EXPECT_EQ (firstPickUpAtFullCrush (0.03125f), 0.0625f);
    EXPECT_EQ (firstPickUpAtFullCrush (-0.03125f), -0.0625f);
    // 2.5 steps: round-half-to-even would give 2 steps.
    EXPECT_EQ (firstPickUpAtFullCrush (0.15625f), 0.1875f);
    EXPECT_EQ (firstPickUpAtFullCrush (-0.15625f), -0.1875f);
    EXPECT_EQ (firstPickUpAtFullCrush (0.03f), 0.0f);
    EXPECT_EQ (firstPickUpAtFullCrush (0.97f), 1.0f);
}

TEST (Sampler, ThresholdIsStrictlyAboveOneThousandth)
{
    Sampler bypassed;
    float l = 0.123456f, r = -0.654321f;
    bypassed.process (l, r, 0.001f);
    EXPECT_EQ (l, 0.123456f);
    EXPECT_EQ (r, -0.654321f);
    EXPECT_EQ (bypassed.holdCounter, 0.0f);

    // Just above: hold is barely over 1, so the very first sample repeats the held (0, 0) and the
    // second picks up the input on a grid of 2^(15 - 11 * 0.0011) ~ 32494 steps.
    Sampler active;
    l = 0.5f;
    r = -0.25f;
    active.process (l, r, 0.0011f);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    l = 0.5f;
    r = -0.25f;
    active.process (l, r, 0.0011f);
    EXPECT_NEAR (l, 0.5f, 0.5f / 32494.0f);
    EXPECT_NEAR (r, -0.25f, 0.5f / 32494.0f);
    EXPECT_NE (l, 0.0f);
}

TEST (Sampler, FractionalHoldAveragesToTheRightRate)
{
    // 1 + 14 c^2 = 2.5 samples: 400 pick-ups in 1000 samples. Resetting the counter instead of
    // carrying the remainder would hold 3 samples each and give 333.
    const float crush = std::sqrt (1.5f / 14.0f);
    std::vector<float> input;
    for (int i = 0; i < 1000; ++i)
        input.push_back ((float) (i + 1) / 1024.0f); // pick-ups 2+ samples apart stay distinct

    Sampler sampler;
    const auto out = run (sampler, input, crush);
    int pickUps = 0;
    float previous = 0.0f;
    for (auto v : out)
    {
        pickUps += v != previous ? 1 : 0;
        previous = v;
    }
    EXPECT_NEAR (pickUps, 400, 1);
}

// Knob values where 14 (c^2) and (14 c) c round to different floats: the hold length 1 + 14 c^2
// is 1.56000006 against 1.55999994 at c = 0.2, and the carried remainder turns that last bit
// into a pick-up one sample off, after 38 samples at c = 0.2 and 112 at c = 0.3.
class SamplerHoldRounding : public testing::TestWithParam<float>
{
};

TEST_P (SamplerHoldRounding, PicksUpWhereTheSquareFirstHoldLengthSays)
{
    const float crush = GetParam();
    const float crushSquared = crush * crush;
    const float hold = 1.0f + 14.0f * crushSquared;

    Sampler sampler;
    float counter = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        counter += 1.0f;
        const bool expectPickUp = ! (counter < hold);
        if (expectPickUp)
            counter -= hold;

        // A new input every sample, on a grid the quantiser keeps apart: only a pick-up lets
        // the current one through.
        const float input = (float) (i % 64 + 1) / 128.0f;
        float l = input, r = input;
        sampler.process (l, r, crush);
        ASSERT_EQ (std::abs (l - input) < 1.0f / 256.0f, expectPickUp) << "sample " << i;
        ASSERT_EQ (sampler.holdCounter, counter) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Sampler, SamplerHoldRounding, testing::Values (0.2f, 0.3f, 0.35f));

TEST (Sampler, BypassFreezesCounterAndHeldPair)
{
    Sampler sampler;
    run (sampler, std::vector<float> (20, 0.5f), 1.0f); // pick-up at 14, counter now 5
    EXPECT_FLOAT_EQ (sampler.holdCounter, 5.0f);

    const auto passed = run (sampler, std::vector<float> (100, -0.3f), 0.0f);
    for (auto v : passed)
        EXPECT_EQ (v, -0.3f);
    EXPECT_FLOAT_EQ (sampler.holdCounter, 5.0f);
    EXPECT_EQ (sampler.heldLeft, 0.5f);

    // Turned up again: the old 0.5 holds for 9 more samples, the 10th picks up the new input.
    const auto resumed = run (sampler, std::vector<float> (10, -0.25f), 1.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (resumed[(size_t) i], 0.5f);
    EXPECT_EQ (resumed[9], -0.25f);
}

TEST (Sampler, NonFiniteCrushPassesThrough)
{
    Sampler sampler;
    float l = 0.7f, r = 0.1f;
    sampler.process (l, r, NAN);
    EXPECT_EQ (l, 0.7f);
    EXPECT_EQ (r, 0.1f);
    EXPECT_EQ (sampler.holdCounter, 0.0f);
}
