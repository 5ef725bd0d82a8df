#include "engine/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using orvane::Wavetables;

namespace
{
constexpr int tableSize = Wavetables::tableSize;

/** sin (2 pi m / 2048) for m = 0..2047, so a bin of the DFT needs no trigonometry per sample. */
const std::vector<double>& unitSines()
{
    static const std::vector<double> sines = []
    {
        std::vector<double> s (tableSize);
        for (int m = 0; m < tableSize; ++m)
            s[(size_t) m] = std::sin (2.0 * std::numbers::pi * m / tableSize);
        return s;
    }();
    return sines;
}

/** Fourier coefficients of harmonic k of one table, x[n] = sum of c cos + s sin (2 pi k n / N). */
struct Harmonic
{
    double cosine = 0.0, sine = 0.0;
};

Harmonic measureHarmonic (const float* table, int k)
{
    const auto& sines = unitSines();
    Harmonic h;
    for (int n = 0; n < tableSize; ++n)
    {
        const int m = (k * n) % tableSize;
        h.sine += table[n] * sines[(size_t) m];
        h.cosine += table[n] * sines[(size_t) ((m + tableSize / 4) % tableSize)];
    }
    h.sine *= 2.0 / tableSize;
    h.cosine *= 2.0 / tableSize;
    return h;
}

int highestHarmonic (int level)
{
    return 256 >> level;
}
} // namespace

// Values stated with the sign rule itself.
struct SignCase
{
    int k, frame;
    float expected;
};

class HarmonicSignRule : public testing::TestWithParam<SignCase>
{
};

TEST_P (HarmonicSignRule, MatchesTheHash)
{
    const auto [k, frame, expected] = GetParam();
    EXPECT_EQ (orvane::harmonicSign (k, frame), expected);
}

INSTANTIATE_TEST_SUITE_P (Wavetables,
                          HarmonicSignRule,
                          testing::Values (SignCase{ 1, 6, 1.0f },
                                           SignCase{ 5, 6, -1.0f },
                                           SignCase{ 23, 6, -1.0f },
                                           SignCase{ 2, 7, -1.0f },
                                           SignCase{ 6, 7, 1.0f }));

TEST (Wavetables, TablesAreLaidOutFrameMajor)
{
    const auto& tables = Wavetables::get();
    ASSERT_EQ (tables.samples.size(), (size_t) (8 * 9 * 2048));
    EXPECT_EQ (&Wavetables::get(), &tables);

    for (int frame = 0; frame < Wavetables::numFrames; ++frame)
        for (int level = 0; level < Wavetables::numLevels; ++level)
            EXPECT_EQ (tables.table (frame, level),
                       tables.samples.data() + (frame * 9 + level) * 2048);
}

// Every table: peak exactly 1, a positive fundamental (a sine in phase with the oscillator at
// the top level), and nothing at all above harmonic 256 >> L. The last is checked through
// Parseval: whatever power the DFT bins up to the limit do not explain must be rounding noise.
TEST (Wavetables, EveryTableIsNormalisedAndBandLimited)
{
    const auto& tables = Wavetables::get();

    for (int frame = 0; frame < Wavetables::numFrames; ++frame)
    {
        for (int level = 0; level < Wavetables::numLevels; ++level)
        {
            SCOPED_TRACE ("frame " + std::to_string (frame) + ", level " + std::to_string (level));
            const float* table = tables.table (frame, level);

            float peak = 0.0f;
            double power = 0.0, mean = 0.0;
            for (int n = 0; n < tableSize; ++n)
            {
                peak = std::max (peak, std::abs (table[n]));
                power += (double) table[n] * table[n];
                mean += table[n];
            }
            power /= tableSize;
            mean /= tableSize;
            EXPECT_EQ (peak, 1.0f);

            double inBand = mean * mean;
            for (int k = 1; k <= highestHarmonic (level); ++k)
            {
                const auto h = measureHarmonic (table, k);
                inBand += 0.5 * (h.cosine * h.cosine + h.sine * h.sine);
            }
            EXPECT_LT (power - inBand, 1.0e-10 * power);
            EXPECT_GT (measureHarmonic (table, 1).sine, 0.0);
        }
    }
}

// Signed amplitude of harmonic k relative to the fundamental, straight from the recipes:
// every table is a sum of sines, so the cosine parts must vanish too.
struct RecipeCase
{
    int frame, level, k;
    double expectedRatio;
};

class WavetableRecipe : public testing::TestWithParam<RecipeCase>
{
};

TEST_P (WavetableRecipe, HarmonicRatioFollowsTheRecipe)
{
    const auto [frame, level, k, expectedRatio] = GetParam();
    const float* table = Wavetables::get().table (frame, level);
    const auto fundamental = measureHarmonic (table, 1);
    const auto harmonic = measureHarmonic (table, k);

    EXPECT_NEAR (harmonic.sine / fundamental.sine, expectedRatio, 1.0e-5);
    EXPECT_NEAR (harmonic.cosine / fundamental.sine, 0.0, 1.0e-5);
}

namespace
{
double bump (double k, double centre, double width)
{
    return std::exp (-((k - centre) / width) * ((k - centre) / width));
}

double frame2 (double k)
{
    return (2.5 * bump (k, 6.0, 2.5) + 0.25) / k;
}
double frame3 (double k)
{
    return (2.0 * bump (k, 2.0, 0.8) + 0.35 + 3.0 * bump (k, 13.0, 3.0)) / k;
}
double frame5 (double k, double parity)
{
    return parity / k * (1.0 + 1.5 * bump (k, 21.0, 6.0));
}
} // namespace

INSTANTIATE_TEST_SUITE_P (
    Wavetables,
    WavetableRecipe,
    testing::Values (RecipeCase{ 0, 0, 2, 0.5 },
                     RecipeCase{ 0, 0, 3, 0.0 },
                     RecipeCase{ 0, 0, 16, 0.12 },
                     RecipeCase{ 0, 4, 16, 0.12 },
                     RecipeCase{ 0, 5, 8, 0.25 },
                     RecipeCase{ 1, 0, 2, 0.3 },
                     RecipeCase{ 1, 0, 11, 1.0 / 11.0 },
                     RecipeCase{ 1, 0, 13, 0.0 },
                     RecipeCase{ 2, 0, 6, frame2 (6.0) / frame2 (1.0) },
                     RecipeCase{ 3, 0, 13, frame3 (13.0) / frame3 (1.0) },
                     RecipeCase{ 4, 0, 2, 0.5 },
                     RecipeCase{ 4, 0, 3, 0.0 },
                     RecipeCase{ 4, 3, 6, 0.0 },
                     RecipeCase{ 4, 6, 3, 0.0 },
                     RecipeCase{ 4, 0, 256, 1.0 / 256.0 },
                     RecipeCase{ 5, 0, 21, frame5 (21.0, 1.0) / frame5 (1.0, 1.0) },
                     RecipeCase{ 5, 0, 2, frame5 (2.0, 0.15) / frame5 (1.0, 1.0) },
                     RecipeCase{ 6, 0, 5, -1.0 / std::sqrt (5.0) },
                     RecipeCase{ 6, 0, 23, -1.0 / std::sqrt (23.0) },
                     RecipeCase{ 6, 0, 2, 0.0 },
                     RecipeCase{ 7, 0, 2, -std::pow (2.0, -0.7) },
                     RecipeCase{ 7, 0, 6, std::pow (6.0, -0.7) },
                     RecipeCase{ 7, 2, 6, std::pow (6.0, -0.7) }));
