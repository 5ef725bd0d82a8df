#include "engine/Waveform.h"

#include <climits>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

using orvane::waveform;

namespace
{
enum Wave
{
    saw = 0,
    pulse,
    tri,
    sine,
    vox,
    metal,
    wave
};

constexpr double pi = std::numbers::pi;

/** Mean of one cycle, sampled at the midpoints of `points` equal steps. */
double cycleMean (int family, float inc, float shape, int points = 100000)
{
    double sum = 0.0;
    for (int n = 0; n < points; ++n)
        sum += waveform (family, (float) ((n + 0.5) / points), inc, shape, 0.0f);
    return sum / points;
}

/** DFT bin k of a block (unscaled: a unit sine on an integer bin gives N / 2). */
std::complex<double> dftBin (const std::vector<float>& x, int k)
{
    const int size = (int) x.size();
    std::complex<double> sum;
    for (int n = 0; n < size; ++n)
        sum += (double) x[(size_t) n]
               * std::polar (1.0, -2.0 * pi * (double) ((long long) k * n % size) / size);
    return sum;
}
} // namespace

// polyBlep (t, dt): 2x - x^2 - 1 with x = t / dt just after the step, x^2 + 2x + 1 with
// x = (t - 1) / dt just before it, zero elsewhere.
struct BlepCase
{
    float t, dt, expected;
};

class PolyBlep : public testing::TestWithParam<BlepCase>
{
};

TEST_P (PolyBlep, FollowsThePolynomial)
{
    const auto [t, dt, expected] = GetParam();
    EXPECT_NEAR (orvane::polyBlep (t, dt), expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Waveform,
                          PolyBlep,
                          testing::Values (BlepCase{ 0.0f, 0.1f, -1.0f },
                                           BlepCase{ 0.05f, 0.1f, -0.25f },
                                           BlepCase{ 0.95f, 0.1f, 0.25f },
                                           BlepCase{ 0.5f, 0.1f, 0.0f },
                                           BlepCase{ 0.0f, 0.0f, 0.0f },
                                           BlepCase{ 0.3f, 0.45f, -1.0f / 9.0f })); // x = 2/3

// Level from h = 0.45 / inc: 0 for h >= 256, one more per octave below, 8 under 2; dividing by
// a power of two is exact, so h lands on the boundaries exactly. Frame 7 (Shape 1) is used
// because every one of its levels differs; Shape 0 must read frame 0 alone.
struct LevelCase
{
    float inc;
    int level;
};

class WaveLevelAndFrame : public testing::TestWithParam<LevelCase>
{
};

TEST_P (WaveLevelAndFrame, ReadsTheExpectedTable)
{
    const auto [inc, level] = GetParam();
    const auto& tables = orvane::Wavetables::get();
    const float* first = tables.table (0, level);
    const float* last = tables.table (7, level);

    for (const int n : { 0, 301, 1234, 2047 })
    {
        const float phase = (float) n / 2048.0f;
        EXPECT_EQ (waveform (wave, phase, inc, 0.0f, 0.0f), first[n]) << "sample " << n;
        EXPECT_EQ (waveform (wave, phase, inc, 1.0f, 0.0f), last[n]) << "sample " << n;
    }

    // Between samples, including the wrap from the last sample to the first.
    const float quarter = waveform (wave, 1234.25f / 2048.0f, inc, 1.0f, 0.0f);
    EXPECT_NEAR (quarter, last[1234] + 0.25f * (last[1235] - last[1234]), 1.0e-6f);
    const float wrap = waveform (wave, 2047.5f / 2048.0f, inc, 1.0f, 0.0f);
    EXPECT_NEAR (wrap, 0.5f * (last[2047] + last[0]), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Waveform,
                          WaveLevelAndFrame,
                          testing::Values (LevelCase{ 0.0f, 0 },
                                           LevelCase{ 0.45f / 400.0f, 0 },
                                           LevelCase{ 0.45f / 256.0f, 0 },
                                           LevelCase{ 0.45f / 128.0f, 1 },
                                           LevelCase{ 0.45f / 200.0f, 1 },
                                           LevelCase{ 0.45f / 100.0f, 2 },
                                           LevelCase{ 0.45f / 50.0f, 3 },
                                           LevelCase{ 0.45f / 24.0f, 4 },
                                           LevelCase{ 0.45f / 12.0f, 5 },
                                           LevelCase{ 0.45f / 6.0f, 6 },
                                           LevelCase{ 0.45f / 3.0f, 7 },
                                           LevelCase{ 0.45f / 2.0f, 7 },
                                           LevelCase{ 0.45f / 1.5f, 8 },
                                           LevelCase{ 0.45f, 8 }));

// Shape s scans pos = 7 s: frames int(pos) and int(pos) + 1 mixed by its fraction.
TEST (Waveform, WaveShapeBlendsNeighbouringFrames)
{
    const auto& tables = orvane::Wavetables::get();
    struct Blend
    {
        float shape;
        int frameA, frameB;
        float mix;
    };

    for (const auto& [shape, frameA, frameB, mix] :
         { Blend{ 0.5f, 3, 4, 0.5f }, Blend{ 0.75f, 5, 6, 0.25f }, Blend{ -3.0f, 0, 1, 0.0f },
           Blend{ 5.0f, 7, 7, 0.0f } })
    {
        const float a = tables.table (frameA, 0)[777], b = tables.table (frameB, 0)[777];
        EXPECT_NEAR (waveform (wave, 777.0f / 2048.0f, 0.001f, shape, 0.0f), a + mix * (b - a),
                     1.0e-6f)
            << "shape " << shape;
    }
}

// At an increment of 0.45 only the fundamental fits, and every frame's fundamental is a positive
// sine, so all of Shape's range plays sin (2 pi t). Linear interpolation of 2048 points is good
// to (2 pi / 2048)^2 / 8, about 1.2e-6.
TEST (Waveform, WaveAtTheIncrementCapIsAPureSine)
{
    for (const float shape : { 0.0f, 0.3f, 0.5f, 0.9f, 1.0f })
        for (int n = 0; n < 1000; ++n)
        {
            const float phase = (float) n / 1000.0f;
            ASSERT_NEAR (waveform (wave, phase, 0.45f, shape, 0.0f), std::sin (2.0 * pi * phase),
                         1.0e-5)
                << "shape " << shape << ", phase " << phase;
        }
}

// The pulse's mean 2w - 1 is removed and each polyBLEP correction integrates to zero, so a cycle
// averages to zero for any width and any increment up to the cap.
TEST (Waveform, PulseHasZeroMean)
{
    for (const auto& [shape, inc] : { std::pair{ 0.0f, 0.01f }, std::pair{ 1.0f, 0.01f },
                                      std::pair{ 0.5f, 0.1f }, std::pair{ 1.0f, 0.45f } })
        EXPECT_NEAR (cycleMean (pulse, inc, shape), 0.0, 1.0e-3)
            << "shape " << shape << ", inc " << inc;
}

// Triangle times 1 + 4 s, reflected at +-1: at the peak with s = 1, 5 -> -3 -> 1.
TEST (Waveform, TriangleFoldsBackIntoRange)
{
    struct Point
    {
        float phase, expected;
    };
    for (const auto& [phase, expected] : { Point{ 0.5f, 1.0f },    // 5 -> -3 -> 1
                                           Point{ 0.45f, 0.0f },   // 4 -> -2 -> 0
                                           Point{ 0.4f, -1.0f },   // 3 -> -1
                                           Point{ 0.25f, 0.0f },   // 0
                                           Point{ 0.0f, -1.0f } }) // -5 -> 3 -> -1
        EXPECT_NEAR (waveform (tri, phase, 0.01f, 1.0f, 0.0f), expected, 1.0e-5f)
            << "phase " << phase;

    for (const float shape : { 0.3f, 0.77f, 1.0f })
        for (int n = 0; n <= 100000; ++n)
            ASSERT_LE (std::abs (waveform (tri, (float) n / 100000.0f, 0.01f, shape, 0.0f)),
                       1.0f + 1.0e-6f)
                << "shape " << shape << ", step " << n;
}

// At Shape 1 the second saw is half a cycle behind and the pair is a saw an octave up (peak 1,
// fundamental 2 / pi), divided by 1 + 0.5: the original fundamental cancels.
TEST (Waveform, SawAtFullShapeIsAnOctaveUp)
{
    constexpr int period = 480; // 100 Hz at 48 kHz
    std::vector<float> x (period);
    for (int n = 0; n < period; ++n)
        x[(size_t) n] = waveform (saw, (float) n / period, 1.0f / period, 1.0f, 0.0f);

    const double scale = 2.0 / period;
    EXPECT_LT (std::abs (dftBin (x, 1)) * scale, 1.0e-4);
    EXPECT_NEAR (std::abs (dftBin (x, 2)) * scale, 2.0 / pi / 1.5, 0.01 * 2.0 / pi / 1.5);
}

// A saw of 37 cycles in 4096 samples (434 Hz at 48 kHz) repeats exactly in the block, so every
// harmonic below Nyquist sits on bin 37 k and everything else is aliasing. Harmonic levels must
// follow 2 / (pi k) (polyBLEP's two-sample smear may cost a few per cent below a tenth of the
// sample rate), and the alias power must be far below that of the naive saw 2t - 1.
TEST (Waveform, BandLimitedSawKeepsItsSpectrum)
{
    constexpr int size = 4096, cycles = 37;
    constexpr float inc = (float) cycles / size;
    std::vector<float> blep (size), naive (size);
    for (int n = 0; n < size; ++n)
    {
        const float phase = (float) (n * cycles % size) / size;
        blep[(size_t) n] = waveform (saw, phase, inc, 0.0f, 0.0f);
        naive[(size_t) n] = 2.0f * phase - 1.0f;
    }

    const double scale = 2.0 / size;
    const double fundamental = std::abs (dftBin (blep, cycles)) * scale;
    EXPECT_NEAR (fundamental, 2.0 / pi, 0.01 * 2.0 / pi);
    for (int k = 2; k <= 10; ++k)
        EXPECT_NEAR (std::abs (dftBin (blep, k * cycles)) * scale / fundamental, 1.0 / k, 0.03 / k)
            << "harmonic " << k;

    // Parseval: power not on a harmonic bin (nor DC) is aliasing.
    const auto aliasPower = [&] (const std::vector<float>& x)
    {
        double total = 0.0;
        for (const float v : x)
            total += (double) v * v;
        double harmonics = std::norm (dftBin (x, 0)) / size;
        for (int bin = cycles; bin < size / 2; bin += cycles)
            harmonics += 2.0 * std::norm (dftBin (x, bin)) / size;
        return total - harmonics;
    };
    EXPECT_LT (aliasPower (blep), 0.1 * aliasPower (naive));
}

// SINE blends into a folded sine, VOX is a windowed burst under 1.8 (1 - t)^2, METAL a phase-
// modulated sine: whatever Shape and the auxiliary phase do, none leaves its bound.
TEST (Waveform, SineVoxAndMetalStayBounded)
{
    struct Bound
    {
        int family;
        float limit;
    };
    for (const auto& [family, limit] :
         { Bound{ sine, 1.0f }, Bound{ vox, 1.8f }, Bound{ metal, 1.0f } })
        for (const float shape : { 0.0f, 0.0005f, 0.05f, 0.5f, 1.0f })
            for (int n = 0; n < 20000; ++n)
            {
                const float phase = (float) n / 20000.0f;
                const float aux = std::fmod (phase * 2.71f, 1.0f);
                const float y = waveform (family, phase, 0.01f, shape, aux);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::abs (y), limit + 1.0e-5f)
                    << "family " << family << ", shape " << shape << ", phase " << phase;
            }

    EXPECT_NEAR (waveform (sine, 0.25f, 0.01f, 0.0f, 0.0f), 1.0f, 1.0e-6f);
}

// Every family at the edges of its inputs: finite, and out-of-range indexes play WAVE.
TEST (Waveform, EdgeInputsStayFinite)
{
    const float justBelowOne = std::nextafter (1.0f, 0.0f);

    for (int family = -2; family <= 8; ++family)
        for (const float phase : { 0.0f, 1.0e-7f, 0.5f, justBelowOne, 1.0f, -0.25f, 3.7f })
            for (const float inc : { 0.0f, 1.0e-9f, 0.01f, 0.45f })
                for (const float shape : { -1.0f, 0.0f, 0.0005f, 0.5f, 1.0f, 2.0f })
                {
                    const float y = waveform (family, phase, inc, shape, 0.7f);
                    ASSERT_TRUE (std::isfinite (y));
                    ASSERT_LE (std::abs (y), 3.0f) << "family " << family << ", phase " << phase
                                                   << ", inc " << inc << ", shape " << shape;
                }

    for (const int outOfRange : { -1, 7, 100, INT_MAX, INT_MIN })
        EXPECT_EQ (waveform (outOfRange, 0.3f, 0.01f, 0.6f, 0.0f),
                   waveform (wave, 0.3f, 0.01f, 0.6f, 0.0f));

    // A corrupt phase, increment or shape must still read inside the tables.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : { nan, inf, -inf })
    {
        EXPECT_TRUE (std::isfinite (waveform (wave, bad, 0.01f, 0.5f, 0.0f)));
        EXPECT_TRUE (std::isfinite (waveform (wave, 0.3f, bad, 0.5f, 0.0f)));
        EXPECT_TRUE (std::isfinite (waveform (wave, 0.3f, 0.01f, bad, 0.0f)));
    }
}
