/*
 * Checks the spring reverb, type 0, through the static SpringTank::loopGain and by playing signals
 * through a whole Engine. The engine tests prepare it first, fill left and right buffers with an
 * impulse or noise, and let run overwrite them in place, so the same vectors serve as input and as
 * the result to measure. Fully wet settings keep the dry impulse out of the onset and decay
 * readings. One test looks inside the tank instead, to see that its state survives blocks of
 * another type.
 */
#include "effects/quillhaven/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using quillhaven::reverb::Engine;
using quillhaven::reverb::Params;
using quillhaven::reverb::SpringTank;

constexpr float kRate = 48000.0f;

void render (Engine& e, std::vector<float>& l, std::vector<float>& r, const Params& p, int block)
{
    // A length that is no multiple of block ends in a shorter call: 4800 samples in blocks of 256
    // give 18 full ones and one of 192.
    for (size_t start = 0; start < l.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, l.size() - start);
        e.run (l.data() + start, r.data() + start, n, p);
    }
}

Params springWetOnly()
{
    Params p;
    p.type = 0;
    p.decay = 2.2f;
    p.preDelayMs = 0.0f;
    p.tone = 0.5f;
    p.mix = 1.0f;
    p.enabled = true;
    return p;
}

} // namespace

TEST (Spring, LoopGainGivesSixtyDecibelsOverFortyMillisecondLoopsWithinItsLimits)
{
    // 0.001^(0.04 / T60): 0.251 at 0.2 s (held at 0.55), 0.882 at 2.2 s, 0.986 at 20 s (0.97).
    EXPECT_FLOAT_EQ (SpringTank::loopGain (0.2f, false), 0.55f);
    EXPECT_NEAR (SpringTank::loopGain (2.2f, false), 0.882f, 0.0005f);
    EXPECT_FLOAT_EQ (SpringTank::loopGain (20.0f, false), 0.97f);
    EXPECT_FLOAT_EQ (SpringTank::loopGain (2.2f, true), 0.97f);
    // NaN has to come out as the lower limit, since a NaN gain would keep a feedback loop at NaN.
    EXPECT_FLOAT_EQ (SpringTank::loopGain (NAN, false), 0.55f);
    EXPECT_FLOAT_EQ (SpringTank::loopGain (1e9f, false), 0.97f);
}

TEST (Spring, EarlyReflectionArrivesAtAThirdOfTheLeftSpringsTap)
{
    Engine e;
    e.prepare (kRate, 256);
    std::vector<float> l (4800, 0.0f), r (4800, 0.0f);
    l[0] = 1.0f;
    render (e, l, r, springWetOnly(), 256);

    // The all-pass chain answers at once, so the first sound is the early tap at 0.33 * 37.1 ms.
    int onset = -1;
    for (size_t i = 0; i < l.size() && onset < 0; ++i)
        if (std::abs (l[i]) > 1e-7f)
            onset = (int) i;
    // 0.33 * 0.0371 * 48000 is 587.7, so samples 585 to 590 pass; an onset left at -1 by silence
    // fails.
    EXPECT_NEAR (onset, 0.33 * 0.0371 * kRate, 3.0);
}

TEST (Spring, SpringsHoldTheirStateWhileAnotherTypeRuns)
{
    Engine e;
    e.prepare (kRate, 512);
    std::vector<float> l (512), r (512);
    std::uint32_t seed = 5u;
    auto fill = [&]
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            // The seed carries over between calls, so each block gets new noise; it must not be
            // zero, where the shifts would stay stuck.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            l[i] = r[i] = (float) seed * 4.6566128730773926e-10f - 1.0f;
        }
    };

    Params p = springWetOnly();
    fill();
    e.run (l.data(), r.data(), 512, p);
    EXPECT_TRUE (e.spring.isReady);
    const auto line = e.spring.springs[0].line;
    const float phase = e.spring.lfoPhase, feedback = e.spring.springs[1].feedback;

    p.type = 2;
    for (int k = 0; k < 20; ++k)
    {
        fill();
        e.run (l.data(), r.data(), 512, p);
    }
    // Compared exactly: 20 blocks of type 2 must not advance the springs at all.
    EXPECT_EQ (e.spring.springs[0].line, line);
    EXPECT_EQ (e.spring.lfoPhase, phase);
    EXPECT_EQ (e.spring.springs[1].feedback, feedback);
}

TEST (Spring, TailDecaysNearTheSetTime)
{
    Engine e;
    e.prepare (kRate, 512);
    const auto length = (size_t) (3.5f * kRate);
    std::vector<float> l (length, 0.0f), r (length, 0.0f);
    l[0] = r[0] = 1.0f;
    auto p = springWetOnly();
    render (e, l, r, p, 512);

    // Energy over 100 ms windows a second apart: 2.2 s for 60 dB is about 27 dB per second. The
    // dispersion chain adds some 4 ms to the 37-43 ms loop and the loop filter darkens the
    // top, pulling in opposite directions.
    auto energy = [&] (float startSeconds)
    {
        double sum = 0.0;
        const auto s = (size_t) (startSeconds * kRate);
        for (size_t i = s; i < s + (size_t) (0.1f * kRate); ++i)
            sum += (double) l[i] * l[i] + (double) r[i] * r[i];
        return 10.0 * std::log10 (sum);
    };
    const double perSecond = energy (0.5f) - energy (1.5f);
    // Accepts 27.3 dB per second, give or take 4.1.
    EXPECT_NEAR (perSecond, 60.0 / 2.2, 0.15 * 60.0 / 2.2);
}
