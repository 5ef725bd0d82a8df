#include "effects/quillhaven/Echo.h"

#include "effects/ColourFixtures.h"
#include "effects/quillhaven/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using quillhaven::echo::Engine;
using quillhaven::echo::Mode;
using quillhaven::echo::Params;

constexpr float kRate = 48000.0f;

float noise (std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (float) state * 4.6566128730773926e-10f - 1.0f;
}

void runInBlocks (
    Engine& e, std::vector<float>& l, std::vector<float>* r, const Params& p, int block = 512)
{
    for (size_t start = 0; start < l.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, l.size() - start);
        e.run (l.data() + start, r != nullptr ? r->data() + start : nullptr, n, p);
    }
}

// The recirculating path's filters as the echo describes them: a one-pole low-pass at the tone
// corner, then a one-pole high-pass (input minus a one-pole low-pass) at the low-cut corner.
std::vector<float> toneAndLowCut (const std::vector<float>& x, float lpCornerHz, float lcCornerHz)
{
    const float lpStep = 1.0f - std::exp (-2.0f * 3.14159265f * lpCornerHz / kRate);
    const float lcStep = 1.0f - std::exp (-2.0f * 3.14159265f * lcCornerHz / kRate);
    float lp = 0.0f, lc = 0.0f;
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        lp += (x[i] - lp) * lpStep;
        lc += (lp - lc) * lcStep;
        y[i] = lp - lc;
    }
    return y;
}

Params digital250()
{
    Params p;
    p.mode = Mode::DIGITAL;
    p.timeMs = 250.0f;
    p.feedback = 0.5f;
    p.tone = 0.5f;
    p.wobble = 0.0f;
    p.width = 1.0f;
    p.mix = 0.3f;
    p.enabled = true;
    return p;
}

} // namespace

TEST (Echo, FirstRepeatArrivesAtTheSetTimeAndLaterOnesDecayByTheFeedback)
{
    Engine e;
    e.prepare (kRate);
    const Params p = digital250();

    std::vector<float> l (40000, 0.0f), r (40000, 0.0f);
    l[0] = 1.0f;
    runInBlocks (e, l, &r, p);

    // 250 ms is 12000 samples; the read keeps two samples clear of the write point.
    const int delay = 12000 + 2;
    const float wetGain = 2.0f * p.mix;
    EXPECT_FLOAT_EQ (l[0], 1.0f); // the dry stays at full level while mix <= 0.5
    for (int i = 1; i < delay; ++i)
        ASSERT_EQ (l[(size_t) i], 0.0f) << i;
    EXPECT_NEAR (l[delay], wetGain, 1e-6f);

    // Each further pass goes once more through the DIGITAL voicing's filters (tone 0.5:
    // 1500 * 13^0.5 Hz low-pass, 20 Hz low cut) and is scaled by the feedback; below 0.9 the
    // clean saturator is linear.
    const int span = 3000;
    std::vector<float> impulse (span, 0.0f);
    impulse[0] = 1.0f;
    const float lpHz = 1500.0f * std::sqrt (13.0f);
    auto second = toneAndLowCut (impulse, lpHz, 20.0f);
    auto third = toneAndLowCut (second, lpHz, 20.0f);
    for (int j = 0; j < span; ++j)
    {
        const float want2 = wetGain * p.feedback * second[(size_t) j];
        const float want3 = wetGain * p.feedback * p.feedback * third[(size_t) j];
        ASSERT_NEAR (l[(size_t) (2 * delay + j)], want2, 1e-5f) << j;
        ASSERT_NEAR (l[(size_t) (3 * delay + j)], want3, 1e-5f) << j;
    }

    // Nothing but the right line's own (silent) repeats reach the right output with width 1.
    for (float x : r)
        ASSERT_EQ (x, 0.0f);
}

TEST (Echo, PingWithRightOnlyInputRepeatsLeftAtHalfLevelThenRight)
{
    Engine e;
    e.prepare (kRate);
    Params p;
    p.mode = Mode::PING;
    p.timeMs = 100.0f;
    p.feedback = 0.5f;
    p.tone = 1.0f;
    p.mix = 0.5f; // wet gain 1
    p.enabled = true;

    std::vector<float> l (15000, 0.0f), r (15000, 0.0f);
    r[0] = 1.0f;
    runInBlocks (e, l, &r, p, 256);

    const int delay = 4800 + 2;
    EXPECT_NEAR (l[delay], 0.5f, 1e-6f);
    EXPECT_NEAR (r[delay], 0.0f, 1e-6f);

    // Second pass: the left tap, filtered (PING tone 1: 900 * 12 Hz, low cut 80 Hz) and scaled by
    // the feedback, went into the right line and comes out on the right only.
    const float lpStep = 1.0f - std::exp (-2.0f * 3.14159265f * 10800.0f / kRate);
    const float lcStep = 1.0f - std::exp (-2.0f * 3.14159265f * 80.0f / kRate);
    const float firstSample = 0.5f * p.feedback * lpStep * (1.0f - lcStep);
    EXPECT_NEAR (r[2 * delay], std::tanh (1.15f * firstSample) / 1.15f, 1e-5f); // PING saturates
    float leftPeak = 0.0f, rightPeak = 0.0f;
    for (int i = 2 * delay - 4; i < 2 * delay + 500; ++i)
    {
        leftPeak = std::max (leftPeak, std::abs (l[(size_t) i]));
        rightPeak = std::max (rightPeak, std::abs (r[(size_t) i]));
    }
    EXPECT_LT (leftPeak, 1e-6f);
    EXPECT_GT (rightPeak, 0.15f);
}

TEST (Echo, MaximumFeedbackWithLoudNoiseStaysBoundedInEveryMode)
{
    for (auto mode : { Mode::ANALOG, Mode::TAPE, Mode::DIGITAL, Mode::PING, (Mode) 9 })
    {
        Engine e;
        e.prepare (kRate);
        Params p;
        p.mode = mode;
        p.timeMs = 60.0f;
        p.feedback = 5.0f; // clamped to the library's 1.1
        p.tone = 1.0f;
        p.wobble = 0.35f;
        p.width = 1.0f;
        p.mix = 0.5f;
        p.enabled = true;

        const size_t burst = (size_t) (2 * kRate), total = (size_t) (6 * kRate);
        std::vector<float> l (total, 0.0f), r (total, 0.0f);
        std::uint32_t seed = 12345u;
        for (size_t i = 0; i < burst; ++i)
        {
            l[i] = 3.0f * noise (seed);
            r[i] = 3.0f * noise (seed);
        }
        runInBlocks (e, l, &r, p, 333);

        // Saturated recirculation keeps the line below 1 once the input is gone; the cubic read
        // can overshoot a little.
        const size_t settled = burst + (size_t) (0.2f * kRate);
        for (size_t i = 0; i < total; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
            const float bound = i < settled ? 10.0f : 1.5f;
            ASSERT_LT (std::max (std::abs (l[i]), std::abs (r[i])), bound)
                << (int) mode << " " << i;
        }
    }
}

TEST (Echo, CleanSaturatorNeverExceedsOne)
{
    for (float x = -50.0f; x <= 50.0f; x += 0.001f)
    {
        const float y = Engine::satClean (x);
        ASSERT_LE (std::abs (y), 1.0f) << x;
        if (std::abs (x) < 0.9f)
        {
            ASSERT_EQ (y, x);
        }
        ASSERT_EQ (Engine::satClean (-x), -y);
    }
    EXPECT_LE (Engine::satClean (1e30f), 1.0f);
    EXPECT_LE (Engine::satClean (INFINITY), 1.0f);
    EXPECT_NEAR (Engine::satClean (1.0f), 0.9f + 0.1f * std::tanh (1.0f), 1e-6f);
    EXPECT_NEAR (Engine::satAnalog (1.0f), std::tanh (1.15f) / 1.15f, 1e-6f);
    EXPECT_NEAR (Engine::satTape (1.0f), std::tanh (1.6f) / 1.6f, 1e-6f);
}

TEST (Echo, NullRightTreatsLeftAsBothAndWritesOnlyLeft)
{
    Params p = digital250();
    p.mode = Mode::TAPE;
    p.wobble = 0.35f;
    p.timeMs = 30.0f;
    p.feedback = 0.8f;

    std::vector<float> mono (20000), stereoL (20000);
    std::uint32_t seed = 7u;
    for (size_t i = 0; i < 4000; ++i)
        mono[i] = noise (seed);
    stereoL = mono;
    auto stereoR = mono;

    Engine a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    runInBlocks (a, mono, nullptr, p, 100);
    runInBlocks (b, stereoL, &stereoR, p, 100);
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ (mono[i], stereoL[i]) << i;
}

TEST (Echo, TimeChangesGlideWithTheModesGlideTime)
{
    Engine e;
    e.prepare (kRate);
    Params p = digital250();
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    e.run (l.data(), r.data(), 256, p);
    EXPECT_FLOAT_EQ (e.currentDelay, 12000.0f); // first block starts at the target

    // DIGITAL glides with 0.05 s: after n samples the gap is exp (-n / (0.05 sr)) of what it was.
    p.timeMs = 100.0f;
    const int n = 2400;
    std::vector<float> l2 ((size_t) n, 0.0f), r2 ((size_t) n, 0.0f);
    e.run (l2.data(), r2.data(), n, p);
    const float expected = 4800.0f + 7200.0f * std::exp (-(float) n / (0.05f * kRate));
    EXPECT_NEAR (e.currentDelay, expected, 0.5f);

    // prepare re-arms the marker: the next block jumps straight to its time.
    e.prepare (kRate);
    e.run (l.data(), r.data(), 0, p);
    EXPECT_FLOAT_EQ (e.currentDelay, 4800.0f);
}

TEST (Echo, SurvivesUnpreparedUseAndNonsenseParameters)
{
    std::vector<float> l (1000, 0.25f), r (1000, -0.25f);
    Engine unprepared;
    Params p = digital250();
    unprepared.run (l.data(), r.data(), 1000, p);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.25f && r[i] == -0.25f);

    Engine e;
    e.prepare (kRate);
    p.timeMs = NAN;
    p.feedback = NAN;
    p.mix = INFINITY;
    p.width = NAN;
    p.tone = NAN;
    p.wobble = INFINITY;
    for (int k = 0; k < 50; ++k)
    {
        e.run (l.data(), r.data(), 1000, p);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]));
    }
    p.timeMs = 1e9f;
    e.run (l.data(), nullptr, 1000, p);
    e.run (nullptr, nullptr, 0, p);
    for (float x : l)
        ASSERT_TRUE (std::isfinite (x));
}

// The wider paths take the delays, the taps and the saturators eight samples to a vector; the
// echo must still give the base path's bits. Wobble moves every read, a time change glides the
// delays, loud noise into feedback past 1 drives the saturators, and at 1 kHz a 5 ms echo is
// shorter than a chunk, which then has to be cut short.
TEST (Echo, EveryPathGivesTheBitsOfTheBasePath)
{
    using quillhaven::simd::Path;
    struct Case
    {
        float rate;
        int block;
        float timeMs, nextTimeMs;
    };
    const Case cases[] = { { kRate, 512, 375.0f, 120.0f },
                           { 96000.0f, 1, 30.0f, 45.0f },
                           { 1000.0f, 37, 5.0f, 9.0f } };
    for (const Mode mode : { Mode::ANALOG, Mode::TAPE, Mode::DIGITAL, Mode::PING })
        for (const Case& c : cases)
        {
            const auto render = [mode, &c] (Path path, std::vector<float>& right)
            {
                const quillhaven::simd::ScopedPath scoped (path);
                std::vector<float> left ((size_t) c.rate);
                right.assign (left.size(), 0.0f);
                std::uint32_t state = 7;
                for (size_t i = 0; i < left.size() / 4; ++i)
                {
                    left[i] = 0.9f * noise (state);
                    right[i] = 0.9f * noise (state);
                }
                Engine e;
                e.prepare (c.rate);
                Params p = digital250();
                p.mode = mode;
                p.timeMs = c.timeMs;
                p.feedback = 1.05f;
                p.wobble = 3.0f;
                p.width = 1.3f;
                p.mix = 0.5f;
                for (size_t start = 0; start < left.size(); start += (size_t) c.block)
                {
                    if (start >= left.size() / 2)
                        p.timeMs = c.nextTimeMs;
                    const int n = (int) std::min ((size_t) c.block, left.size() - start);
                    e.run (left.data() + start, right.data() + start, n, p);
                }
                return std::make_pair (scoped.wasSet(), left);
            };
            std::vector<float> baseRight, otherRight;
            const auto base = render (Path::base, baseRight).second;
            for (const Path path : quillhaven::simd::allPaths)
            {
                if (path == Path::base)
                    continue;
                const auto [ran, other] = render (path, otherRight);
                if (! ran)
                {
                    std::printf ("    this machine cannot run the %s path\n",
                                 quillhaven::simd::name (path));
                    continue;
                }
                using orvane::fixtures::firstDifferentBits;
                EXPECT_EQ (firstDifferentBits (other, base), -1)
                    << quillhaven::simd::name (path) << ", mode " << (int) mode << ", " << c.rate
                    << " Hz, left";
                EXPECT_EQ (firstDifferentBits (otherRight, baseRight), -1)
                    << quillhaven::simd::name (path) << ", mode " << (int) mode << ", " << c.rate
                    << " Hz, right";
            }
        }
}
