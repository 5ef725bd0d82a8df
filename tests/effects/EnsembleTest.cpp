#include "effects/Ensemble.h"

#include "ColourFixtures.h"
#include "common/SoftClip.h"
#include "effects/quillhaven/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <vector>

using orvane::Ensemble;

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo constant (int numSamples, float value)
{
    return { std::vector<float> ((size_t) numSamples, value),
             std::vector<float> ((size_t) numSamples, value) };
}

Stereo impulse (int numSamples, float leftValue, float rightValue)
{
    auto x = constant (numSamples, 0.0f);
    x.left[0] = leftValue;
    x.right[0] = rightValue;
    return x;
}

void run (Ensemble& ensemble, Stereo& io, int mode, float amount, float rateHz)
{
    for (size_t i = 0; i < io.left.size(); ++i)
        ensemble.process (io.left[i], io.right[i], mode, amount, rateHz);
}

Ensemble prepared (float sampleRate)
{
    Ensemble e;
    e.prepare (sampleRate);
    return e;
}

struct Arrival
{
    double sum, centre; // area and centre of gravity in samples
};

// Where a linearly interpolated impulse landed: its area and its centre (the read delay).
Arrival arrival (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0, moment = 0.0;
    for (int i = from; i < to; ++i)
    {
        sum += x[(size_t) i];
        moment += (double) i * x[(size_t) i];
    }
    return { sum, moment / sum };
}

// Main LFO after n + 1 advances (each sample advances before it reads).
double lfo (double startPhase, double rateHz, double sampleRate, int n)
{
    return std::sin (twoPi * (startPhase + rateHz * (n + 1) / sampleRate));
}
} // namespace

TEST (Ensemble, ConstantInputSettlesAtTheDryPlusWetSum)
{
    // Full amount, filled lines: DIMENSION 0.75 + 0.6 = 1.35, CHORUS 0.65 + 0.75 * (0.8 - 0.2)
    // = 1.1.
    for (auto [mode, gain] : { std::pair{ (int) Ensemble::dimension, 1.35f },
                               std::pair{ (int) Ensemble::chorus, 1.1f } })
        for (float rate : { 0.1f, 6.0f })
        {
            auto ensemble = prepared (48000.0f);
            auto io = constant (4800, 0.5f);
            run (ensemble, io, mode, 1.0f, rate);
            for (int i = 4000; i < 4800; ++i)
            {
                ASSERT_NEAR (io.left[(size_t) i], 0.5f * gain, 1e-6f) << mode << " " << i;
                ASSERT_NEAR (io.right[(size_t) i], 0.5f * gain, 1e-6f) << mode << " " << i;
            }
        }
}

TEST (Ensemble, ThresholdIsStrictlyAboveHalfAThousandth)
{
    auto ensemble = prepared (48000.0f);
    float l = 0.3f, r = -0.2f;
    ensemble.process (l, r, Ensemble::chorus, 0.0005f, 1.0f);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);
    EXPECT_EQ (ensemble.writeIndex, 0);
    EXPECT_EQ (ensemble.mainPhase, 0.0f);
    EXPECT_EQ (ensemble.fastPhase, 0.3f);

    ensemble.process (l, r, Ensemble::chorus, 0.00051f, 1.0f);
    EXPECT_EQ (ensemble.writeIndex, 1);
    EXPECT_GT (ensemble.mainPhase, 0.0f);
}

TEST (Ensemble, UnpreparedPassesThrough)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        Ensemble ensemble;
        float l = 0.3f, r = -0.2f;
        ensemble.process (l, r, mode, 1.0f, 1.0f);
        EXPECT_EQ (l, 0.3f);
        EXPECT_EQ (r, -0.2f);
    }
}

TEST (Ensemble, ChorusSweepsAroundNineMillisecondsInQuadratureAndCrossMixes)
{
    // From the construction phases (main 0, fast 0.3) at 0.1 Hz and full amount the depth is
    // 3 ms = 144 samples: L reads 9 ms + 144 * (sin + 0.06 * fast) ~ 9.2 ms, R on the cosine
    // ~ 11.8 ms. Each side's wet is 0.75 * (0.8 own - 0.2 other); the moving read stretches the
    // impulse's area by a Doppler factor of about 1.002.
    const double sr = 48000.0, rate = 0.1, depth = 144.0;
    auto ensemble = prepared ((float) sr);
    auto io = impulse (800, 1.0f, 1.0f);
    run (ensemble, io, Ensemble::chorus, 1.0f, (float) rate);

    const auto delayLeft = [&] (int n)
    { return 432.0 + depth * (lfo (0.0, rate, sr, n) + 0.06 * lfo (0.3, 6.1 * rate, sr, n)); };
    const auto delayRight = [&] (int n)
    { return 432.0 + depth * (lfo (0.25, rate, sr, n) - 0.06 * lfo (0.3, 6.1 * rate, sr, n)); };

    EXPECT_NEAR (io.left[0], 0.65f, 1e-6f);
    const auto leftOwn = arrival (io.left, 400, 480);
    const auto rightOwn = arrival (io.right, 530, 610);
    EXPECT_NEAR (leftOwn.sum, 0.6, 2e-3);
    EXPECT_NEAR (leftOwn.centre, delayLeft (441), 0.02);
    EXPECT_NEAR (rightOwn.sum, 0.6, 2e-3);
    EXPECT_NEAR (rightOwn.centre, delayRight (568), 0.02);

    const auto leftCross = arrival (io.left, 530, 610);
    const auto rightCross = arrival (io.right, 400, 480);
    EXPECT_NEAR (leftCross.sum, -0.15, 5e-4);
    EXPECT_NEAR (leftCross.centre, rightOwn.centre, 1e-3);
    EXPECT_NEAR (rightCross.sum, -0.15, 5e-4);
    EXPECT_NEAR (rightCross.centre, leftOwn.centre, 1e-3);
}

TEST (Ensemble, DimensionSweepsTheTwoSidesInAntiPhaseAroundFourAndAHalfMilliseconds)
{
    // Main phase at a quarter: sine at its peak, so L reads 4.5 + 0.8 ms and R 4.5 - 0.8 ms.
    const double sr = 48000.0, rate = 0.1, depth = 0.0008 * sr;
    auto ensemble = prepared ((float) sr);
    ensemble.mainPhase = 0.25f;
    auto io = impulse (400, 1.0f, 1.0f);
    run (ensemble, io, Ensemble::dimension, 1.0f, (float) rate);

    EXPECT_NEAR (io.left[0], 0.75f, 1e-6f);
    const auto left = arrival (io.left, 230, 280);
    const auto right = arrival (io.right, 150, 200);
    EXPECT_NEAR (left.sum, 0.6, 1e-3);
    EXPECT_NEAR (left.centre, 216.0 + depth * lfo (0.25, rate, sr, 254), 0.02);
    EXPECT_NEAR (right.sum, 0.6, 1e-3);
    EXPECT_NEAR (right.centre, 216.0 - depth * lfo (0.25, rate, sr, 178), 0.02);
}

TEST (Ensemble, FlangerFeedsBackSoftClippedTapsOneSampleLater)
{
    // 40 kHz so that the shortest delay, 0.7 ms, is a whole 28 samples: main phase at three
    // quarters puts L there and R (cosine) in the middle, 2.3 ms = 92 samples.
    for (float level : { 1.0f, 10.0f })
    {
        auto ensemble = prepared (40000.0f);
        ensemble.mainPhase = 0.75f;
        auto io = impulse (200, level, 0.0f);
        run (ensemble, io, Ensemble::flanger, 1.0f, 0.1f);

        // Output (x + tap) / 1.6; what goes back is 0.72 * softClip(tap), written one sample
        // after it was read, so the echoes come 28 + 1 samples apart.
        const float firstFeedback = 0.72f * orvane::softClip (level);
        const float secondFeedback = 0.72f * orvane::softClip (firstFeedback);
        EXPECT_NEAR (io.left[0], level / 1.6f, 1e-5f * level);
        EXPECT_NEAR (io.left[28], level / 1.6f, 1e-4f * level);
        EXPECT_NEAR (io.left[57], firstFeedback / 1.6f, 1e-4f);
        EXPECT_NEAR (io.left[86], secondFeedback / 1.6f, 1e-4f);
        EXPECT_EQ (io.left[29], 0.0f);
        EXPECT_EQ (orvane::fixtures::peak (io.right), 0.0f);
    }

    auto ensemble = prepared (40000.0f);
    ensemble.mainPhase = 0.75f;
    auto io = impulse (200, 0.0f, 1.0f);
    run (ensemble, io, Ensemble::flanger, 1.0f, 0.1f);
    const auto right = arrival (io.right, 80, 105);
    const double c = lfo (1.0, 0.3 * 0.1, 40000.0, 92);
    EXPECT_NEAR (right.sum, 1.0 / 1.6, 1e-3);
    EXPECT_NEAR (right.centre, 40000.0 * (0.0007 + 0.0032 * (0.5 + 0.5 * c)), 0.02);
}

TEST (Ensemble, FlangerFeedbackAndWetFollowTheAmount)
{
    // Half amount: wet 0.5, feedback gain 0.72 * 0.5, output divided by 1 + 0.3.
    auto ensemble = prepared (40000.0f);
    ensemble.mainPhase = 0.75f;
    auto io = impulse (100, 1.0f, 0.0f);
    run (ensemble, io, Ensemble::flanger, 0.5f, 0.1f);
    EXPECT_NEAR (io.left[0], 1.0f / 1.3f, 1e-6f);
    EXPECT_NEAR (io.left[28], 0.5f / 1.3f, 1e-4f);
    EXPECT_NEAR (io.left[57], 0.5f * 0.36f * orvane::softClip (1.0f) / 1.3f, 1e-4f);
}

TEST (Ensemble, AReadThatRoundsOntoTheLineEndWrapsToItsStart)
{
    // At 47143 Hz the shortest flanger delay is 33.0001 samples: on sample 33 the read position
    // -0.0001 plus the line length (2361) rounds to exactly 2361 in float. It must read the
    // impulse at slot 0, not past the end of the line.
    auto ensemble = prepared (47143.0f);
    ASSERT_EQ (ensemble.lineLeft.size(), 2361u);
    ensemble.mainPhase = 0.75f;
    auto io = impulse (40, 1.0f, 0.0f);
    run (ensemble, io, Ensemble::flanger, 1.0f, 0.0f); // rate 0 holds the delay still
    EXPECT_NEAR (io.left[33], 1.0f / 1.6f, 1e-3f);
    EXPECT_NEAR (io.left[32], 0.0f, 1e-3f);
}

TEST (Ensemble, FlangerAtFullFeedbackStaysBoundedAfterALoudBurst)
{
    for (float rate : { 0.1f, 6.0f })
    {
        auto ensemble = prepared (48000.0f);
        Stereo burst{ orvane::fixtures::noise (24000, 10.0f, 7u),
                      orvane::fixtures::noise (24000, 10.0f, 8u) };
        run (ensemble, burst, Ensemble::flanger, 1.0f, rate);
        // The line holds at most 10 + 0.72 (the feedback is clipped to 1 before its gain).
        EXPECT_LE (orvane::fixtures::peak (burst.left), (10.0f + 10.72f) / 1.6f);
        EXPECT_LE (orvane::fixtures::peak (burst.right), (10.0f + 10.72f) / 1.6f);

        auto tail = constant (96000, 0.0f);
        run (ensemble, tail, Ensemble::flanger, 1.0f, rate);
        // Once the burst is 3.9 ms behind, only clipped feedback is left in what is read.
        const auto settled = std::span<const float> (tail.left).subspan (480);
        EXPECT_LE (orvane::fixtures::peak (settled), 0.72f / 1.6f);
        EXPECT_LE (orvane::fixtures::peak (std::span<const float> (tail.right).subspan (480)),
                   0.72f / 1.6f);
    }
}

struct PhaserCase
{
    float sweepPhase, hz;
};

class PhaserResponse : public testing::TestWithParam<PhaserCase>
{
};

TEST_P (PhaserResponse, FollowsTheFourStageAllPassWithFeedback)
{
    // Sweep frozen (rate 0) at a given phase; corners 150 * 2^(4 * (0.5 + 0.5 * sin)), R a
    // quarter cycle ahead. Each stage is (ap + z^-1) / (1 + ap z^-1), ap = (g - 1) / (g + 1),
    // g = tan(pi fc / sr); the last stage's output comes back 0.55 times one sample later, so
    // y = H x / (1 - 0.55 z^-1 H), and the output is (x + y) / 1.5 at full amount.
    const auto [sweepPhase, hz] = GetParam();
    const double sr = 48000.0;
    const auto expectedGain = [&] (double phaseOffset)
    {
        const double fc =
            150.0 * std::exp2 (4.0 * (0.5 + 0.5 * std::sin (twoPi * (sweepPhase + phaseOffset))));
        const double g = std::tan (std::numbers::pi * fc / sr);
        const double ap = (g - 1.0) / (g + 1.0);
        const auto zInv = std::polar (1.0, -twoPi * hz / sr);
        const auto h = std::pow ((ap + zInv) / (1.0 + ap * zInv), 4);
        return std::abs (1.0 + h / (1.0 - 0.55 * zInv * h)) / 1.5;
    };

    auto ensemble = prepared ((float) sr);
    ensemble.sweepPhase = sweepPhase;
    const auto x = orvane::fixtures::sine (hz, (float) sr, 96000, 0.5f);
    Stereo io{ x, x };
    run (ensemble, io, Ensemble::phaser, 1.0f, 0.0f);

    const auto measured = [&] (const std::vector<float>& y)
    { return orvane::fixtures::amplitudeAt (std::span (y).last (48000), hz, (float) sr) / 0.5; };
    EXPECT_NEAR (measured (io.left), expectedGain (0.0), 0.005);
    EXPECT_NEAR (measured (io.right), expectedGain (0.25), 0.005);
}

// At 1 kHz the notch moves in and out: sweep 0.25 puts L's corner at 2400 Hz and its first
// notch near 1 kHz (gain ~0.24), sweep 0.75 puts it at 150 Hz (gain ~0.88).
INSTANTIATE_TEST_SUITE_P (Ensemble,
                          PhaserResponse,
                          testing::Values (PhaserCase{ 0.25f, 1000.0f },
                                           PhaserCase{ 0.75f, 1000.0f },
                                           PhaserCase{ 0.0f, 250.0f },
                                           PhaserCase{ 0.75f, 60.0f },
                                           PhaserCase{ 0.25f, 5600.0f },
                                           PhaserCase{ 0.5f, 3000.0f }));

TEST (Ensemble, ModesAboveThreeAndBelowZeroArePhaser)
{
    const auto input = orvane::fixtures::noise (4000, 0.7f, 9u);
    auto render = [&] (int mode)
    {
        auto ensemble = prepared (44100.0f);
        Stereo io{ input, input };
        run (ensemble, io, mode, 0.8f, 1.3f);
        return io.left;
    };
    const auto phaser = render (Ensemble::phaser);
    EXPECT_EQ (render (4), phaser);
    EXPECT_EQ (render (7), phaser);
    EXPECT_EQ (render (-1), phaser);
    EXPECT_NE (render (Ensemble::flanger), phaser);
}

TEST (Ensemble, EveryModeStaysFiniteAndBoundedAtExtremeRates)
{
    // Unit noise in; the delay modes cannot exceed dry + wet gains (chorus 0.65 + 0.75,
    // dimension 0.75 + 0.6, flanger (1 + 1.72) / 1.6). The phaser's loop gain is 0.55 around
    // an all-pass, so it has no way to run away; 10 is a loose ceiling.
    const float limits[] = { 1.4f, 1.35f, 1.7f, 10.0f, 10.0f };
    const int modes[] = { 0, 1, 2, 3, 42 };
    for (float sampleRate : { 44100.0f, 96000.0f, 8000.0f, 1.0f })
        for (int m = 0; m < 5; ++m)
            for (float rate : { 0.1f, 6.0f, 0.0f, -6.0f, 1e6f, 1e38f, INFINITY, -INFINITY, NAN })
            {
                auto ensemble = prepared (sampleRate);
                Stereo io{ orvane::fixtures::noise (6000, 1.0f, 10u),
                           orvane::fixtures::noise (6000, 1.0f, 11u) };
                run (ensemble, io, modes[m], 1.0f, rate);
                EXPECT_LE (orvane::fixtures::peak (io.left), limits[m])
                    << sampleRate << " " << modes[m] << " " << rate;
                EXPECT_LE (orvane::fixtures::peak (io.right), limits[m])
                    << sampleRate << " " << modes[m] << " " << rate;
                EXPECT_TRUE (std::isfinite (ensemble.mainPhase));
                EXPECT_TRUE (std::isfinite (ensemble.sweepPhase));
            }
}

TEST (Ensemble, OddSampleRatesAndAmountsNeverReadOutsideTheLines)
{
    for (float sampleRate : { 0.0f, -48000.0f, NAN, INFINITY, 1.0f, 3.0f })
        for (float amount : { 1.0f, 1e9f, INFINITY, NAN })
            for (int mode = 0; mode < 4; ++mode)
            {
                auto ensemble = prepared (sampleRate);
                auto io = constant (64, 0.5f);
                run (ensemble, io, mode, amount, 6.0f);
                EXPECT_LE (orvane::fixtures::peak (io.left), 1.7f) << sampleRate << " " << amount;
            }
}

TEST (Ensemble, BypassFreezesEverythingAndResumesWithTheOldLines)
{
    auto ensemble = prepared (48000.0f);
    auto filled = constant (4800, 0.5f);
    run (ensemble, filled, Ensemble::dimension, 1.0f, 0.5f);
    const Ensemble before = ensemble;

    auto off = constant (1000, 0.0f);
    run (ensemble, off, Ensemble::dimension, 0.0f, 0.5f);
    EXPECT_EQ (orvane::fixtures::peak (off.left), 0.0f);
    EXPECT_EQ (ensemble.lineLeft, before.lineLeft);
    EXPECT_EQ (ensemble.writeIndex, before.writeIndex);
    EXPECT_EQ (ensemble.mainPhase, before.mainPhase);
    EXPECT_EQ (ensemble.fastPhase, before.fastPhase);

    // The shortest dimension delay is 4.5 - 0.8 = 3.7 ms (177 samples): the first 150 samples
    // after switching back on are the old 0.5 at the wet gain 0.6.
    auto resumed = constant (150, 0.0f);
    run (ensemble, resumed, Ensemble::dimension, 1.0f, 0.5f);
    for (size_t i = 0; i < resumed.left.size(); ++i)
    {
        ASSERT_NEAR (resumed.left[i], 0.3f, 1e-6f) << i;
        ASSERT_NEAR (resumed.right[i], 0.3f, 1e-6f) << i;
    }
}

TEST (Ensemble, PrepareClearsLinesAndStagesButKeepsPhasesAndFeedback)
{
    auto ensemble = prepared (48000.0f);
    Stereo io{ orvane::fixtures::noise (3000, 1.0f, 12u),
               orvane::fixtures::noise (3000, 1.0f, 13u) };
    run (ensemble, io, Ensemble::flanger, 1.0f, 2.0f);
    run (ensemble, io, Ensemble::phaser, 1.0f, 2.0f);
    const Ensemble before = ensemble;
    ASSERT_NE (before.flangerFeedbackLeft, 0.0f);
    ASSERT_NE (before.phaserFeedbackLeft, 0.0f);

    ensemble.prepare (96000.0f);
    EXPECT_EQ (ensemble.lineLeft.size(), (size_t) (0.05f * 96000.0f) + 4);
    EXPECT_EQ (orvane::fixtures::peak (ensemble.lineLeft), 0.0f);
    EXPECT_EQ (orvane::fixtures::peak (ensemble.lineRight), 0.0f);
    EXPECT_EQ (ensemble.writeIndex, 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (ensemble.phaserStagesLeft[(size_t) i], 0.0f);
        EXPECT_EQ (ensemble.phaserStagesRight[(size_t) i], 0.0f);
    }
    EXPECT_EQ (ensemble.mainPhase, before.mainPhase);
    EXPECT_EQ (ensemble.fastPhase, before.fastPhase);
    EXPECT_EQ (ensemble.sweepPhase, before.sweepPhase);
    EXPECT_EQ (ensemble.flangerFeedbackLeft, before.flangerFeedbackLeft);
    EXPECT_EQ (ensemble.flangerFeedbackRight, before.flangerFeedbackRight);
    EXPECT_EQ (ensemble.phaserFeedbackLeft, before.phaserFeedbackLeft);
    EXPECT_EQ (ensemble.phaserFeedbackRight, before.phaserFeedbackRight);
}

// The wider paths take the sines, the delays and the taps eight samples to a vector; every mode
// must still give the base path's bits. The amount moves and now and then bypasses a sample, which
// sends a chunk to the sample-by-sample form; short blocks and a low rate give chunks of other
// lengths than 32.
TEST (Ensemble, EveryPathGivesTheBitsOfTheBasePath)
{
    using quillhaven::simd::Path;
    struct Case
    {
        float rate;
        int block;
    };
    const Case cases[] = { { 48000.0f, 512 }, { 96000.0f, 7 }, { 1000.0f, 32 } };
    for (const int mode :
         { Ensemble::chorus, Ensemble::dimension, Ensemble::flanger, Ensemble::phaser })
        for (const Case& c : cases)
        {
            const auto render = [mode, &c] (Path path)
            {
                const quillhaven::simd::ScopedPath scoped (path);
                const int length = std::max ((int) c.rate, 4000);
                Stereo io{ orvane::fixtures::noise (length, 1.0f, 21u),
                           orvane::fixtures::noise (length, 1.0f, 22u) };
                std::vector<float> amounts ((size_t) length);
                for (int i = 0; i < length; ++i)
                    amounts[(size_t) i] =
                        i % 997 < 3 ? 0.0f : 0.2f + 0.9f * (float) i / (float) length;
                Ensemble ensemble;
                ensemble.prepare (c.rate);
                for (int start = 0; start < length; start += c.block)
                    ensemble.processBlock (io.left.data() + start, io.right.data() + start,
                                           std::min (c.block, length - start), mode,
                                           amounts.data() + start, 1.7f);
                return std::make_pair (scoped.wasSet(), io);
            };
            const Stereo base = render (Path::base).second;
            for (const Path path : quillhaven::simd::allPaths)
            {
                if (path == Path::base)
                    continue;
                const auto [ran, other] = render (path);
                if (! ran)
                {
                    std::printf ("    this machine cannot run the %s path\n",
                                 quillhaven::simd::name (path));
                    continue;
                }
                using orvane::fixtures::firstDifferentBits;
                EXPECT_EQ (firstDifferentBits (other.left, base.left), -1)
                    << quillhaven::simd::name (path) << ", mode " << mode << ", " << c.rate
                    << " Hz, left";
                EXPECT_EQ (firstDifferentBits (other.right, base.right), -1)
                    << quillhaven::simd::name (path) << ", mode " << mode << ", " << c.rate
                    << " Hz, right";
            }
        }
}
