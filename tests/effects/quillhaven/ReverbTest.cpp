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

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

float noise (std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (float) state * 4.6566128730773926e-10f - 1.0f;
}

void render (
    Engine& e, std::vector<float>& l, std::vector<float>* r, const Params& p, int block = kBlock)
{
    for (size_t start = 0; start < l.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, l.size() - start);
        e.run (l.data() + start, r != nullptr ? r->data() + start : nullptr, n, p);
    }
}

Params wetOnly (int type, float decay)
{
    Params p;
    p.type = type;
    p.decay = decay;
    p.preDelayMs = 0.0f;
    p.tone = 1.0f;
    p.mix = 1.0f; // dry gain 0, wet gain 1
    p.enabled = true;
    return p;
}

int firstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

// T60 from the slope of the backward-integrated energy decay between -5 and -35 dB.
double measureT60 (const std::vector<float>& l, const std::vector<float>& r)
{
    std::vector<double> edc (l.size());
    double sum = 0.0;
    for (size_t i = l.size(); i-- > 0;)
    {
        sum += (double) l[i] * l[i] + (double) r[i] * r[i];
        edc[i] = sum;
    }
    const double total = edc[0];
    size_t i5 = 0, i35 = 0;
    for (size_t i = 0; i < edc.size(); ++i)
    {
        const double db = 10.0 * std::log10 (edc[i] / total);
        if (i5 == 0 && db <= -5.0)
            i5 = i;
        if (db <= -35.0)
        {
            i35 = i;
            break;
        }
    }
    if (i5 == 0 || i35 == 0)
        return 0.0;
    return 2.0 * (double) (i35 - i5) / kRate; // 30 dB in that span, 60 dB in twice it
}

// Two one-pole low-passes at 500 Hz: keeps the band the damping leaves alone.
void keepLows (std::vector<float>& x)
{
    const float step = 1.0f - std::exp (-2.0f * (float) kPi * 500.0f / kRate);
    float a = 0.0f, b = 0.0f;
    for (auto& v : x)
    {
        a += (v - a) * step;
        b += (a - b) * step;
        v = b;
    }
}

double goertzelPower (const float* x, int n, double hz)
{
    const double w = 2.0 * kPi * hz / kRate, c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

} // namespace

TEST (Reverb, ZeroPreDelayStartsWithoutAGapAndHundredMillisecondsDelaysTheTail)
{
    auto onset = [] (float preDelayMs)
    {
        Engine e;
        e.prepare (kRate, kBlock);
        auto p = wetOnly (1, 2.0f);
        p.preDelayMs = preDelayMs;
        p.modDepth = 0.0f; // the line modulation alone would move the onset by up to 15 samples
        std::vector<float> l (12000, 0.0f), r (12000, 0.0f);
        l[0] = 1.0f;
        render (e, l, &r, p);
        return firstAbove (l, 1e-7f);
    };

    // With no pre-delay the impulse enters the network at once, so the wet signal starts when
    // the shortest plate line (11.3 ms) first reads it back.
    const int direct = onset (0.0f);
    EXPECT_NEAR (direct, 0.0113 * kRate, 3.0);
    EXPECT_GT (direct, 0);

    // 100 ms more pre-delay moves that start by exactly 4800 samples.
    EXPECT_NEAR (onset (100.0f) - direct, 4800, 1);
}

struct DecayCase
{
    int type;
    float decaySeconds;
};

class ReverbDecay : public testing::TestWithParam<DecayCase>
{
};

TEST_P (ReverbDecay, TailFallsSixtyDecibelsInTheSetTime)
{
    const auto [type, decay] = GetParam();
    Engine e;
    e.prepare (kRate, kBlock);
    const auto p = wetOnly (type, decay);

    const auto length = (size_t) ((1.2f * decay + 0.5f) * kRate);
    std::vector<float> l (length, 0.0f), r (length, 0.0f);
    l[0] = 1.0f;
    render (e, l, &r, p);

    // Each line loses 60 dB per T60 of its own length and the orthogonal mix keeps the energy,
    // so below the damping corner the tail takes the set time. The damping shortens the top on
    // purpose, so the broadband tail is somewhat shorter but never longer.
    const double broadband = measureT60 (l, r);
    EXPECT_LT (broadband, 1.02 * decay);
    EXPECT_GT (broadband, 0.75 * decay);
    keepLows (l);
    keepLows (r);
    EXPECT_NEAR (measureT60 (l, r), decay, 0.05 * decay);
}

INSTANTIATE_TEST_SUITE_P (Reverb,
                          ReverbDecay,
                          testing::Values (DecayCase{ 2, 2.0f },
                                           DecayCase{ 2, 4.0f },
                                           DecayCase{ 1, 1.0f },
                                           DecayCase{ 3, 2.0f }));

TEST (Reverb, NullRightChangesOnlyLeftAndFeedsLeftToBoth)
{
    for (int type : { 0, 1, 2, 3 })
    {
        Params p = wetOnly (type, 1.5f);
        p.mix = 0.4f;
        p.preDelayMs = 12.0f;

        std::vector<float> mono (24000, 0.0f);
        std::uint32_t seed = 99u;
        for (size_t i = 0; i < 3000; ++i)
            mono[i] = noise (seed);
        auto stereoL = mono, stereoR = mono;

        Engine a, b;
        a.prepare (kRate, 300);
        b.prepare (kRate, 300);
        render (a, mono, nullptr, p, 300);
        render (b, stereoL, &stereoR, p, 300);
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_EQ (mono[i], stereoL[i]) << type << " " << i;
    }
}

TEST (Reverb, LoudNoiseAndFreezeStayFiniteAndBoundedInEveryType)
{
    for (int type : { 0, 1, 2, 3, 7 })
    {
        Engine e;
        e.prepare (kRate, kBlock);
        Params p = wetOnly (type, 20.0f);
        p.decay = 1e6f; // clamped to 20 s
        p.width = 1.5f;
        p.modDepth = 1.0f;
        p.mix = 0.5f;

        std::uint32_t seed = 4242u;
        std::vector<float> l ((size_t) (3 * kRate)), r (l.size());
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = 4.0f * noise (seed);
            r[i] = 4.0f * noise (seed);
        }
        render (e, l, &r, p);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]) && std::abs (l[i]) < 30.0f
                         && std::abs (r[i]) < 30.0f)
                << type << " " << i;

        // Frozen with the input still loud: nothing enters, the held tail stays bounded.
        p.freeze = true;
        for (int round = 0; round < 2; ++round)
        {
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = 4.0f * noise (seed);
                r[i] = 4.0f * noise (seed);
            }
            render (e, l, &r, p);
            for (size_t i = 0; i < l.size(); ++i)
                ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]) && std::abs (l[i]) < 30.0f
                             && std::abs (r[i]) < 30.0f)
                    << type << " " << i;
        }
    }
}

TEST (Reverb, ShimmerAddsEnergyAnOctaveAboveTheInput)
{
    auto octaveOverFundamental = [] (int type)
    {
        Engine e;
        e.prepare (kRate, kBlock);
        auto p = wetOnly (type, 3.0f);
        std::vector<float> l ((size_t) (2.5 * kRate)), r (l.size());
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = 0.3f * (float) std::sin (2.0 * kPi * 440.0 * (double) i / kRate);
        render (e, l, &r, p);
        const int n = (int) kRate;
        const float* tail = l.data() + l.size() - (size_t) n;
        return goertzelPower (tail, n, 880.0) / goertzelPower (tail, n, 440.0);
    };

    const double hall = octaveOverFundamental (2);
    const double shimmer = octaveOverFundamental (3);
    EXPECT_LT (hall, 1e-5);    // the plain network is linear: nothing appears at 880 Hz
    EXPECT_GT (shimmer, 1e-3); // the pitch shifter feeds a clear octave back into the tail
}

TEST (Reverb, HadamardMixFollowsTheSignTable)
{
    // Rows are destination lines, columns the damped outputs o0..o7.
    const int signs[8][8] = {
        { +1, +1, +1, +1, +1, +1, +1, +1 }, { +1, -1, +1, -1, +1, -1, +1, -1 },
        { +1, +1, -1, -1, +1, +1, -1, -1 }, { +1, -1, -1, +1, +1, -1, -1, +1 },
        { +1, +1, +1, +1, -1, -1, -1, -1 }, { +1, -1, +1, -1, -1, +1, -1, +1 },
        { +1, +1, -1, -1, -1, -1, +1, +1 }, { +1, -1, -1, +1, -1, +1, +1, -1 },
    };
    for (int column = 0; column < 8; ++column)
    {
        float v[8] = {};
        v[column] = 1.0f;
        Engine::mixHadamard (v);
        for (int row = 0; row < 8; ++row)
            EXPECT_FLOAT_EQ (v[row], (float) signs[row][column] / std::sqrt (8.0f))
                << row << " " << column;
    }
}

TEST (Reverb, SoftLimitPassesUpToOneAndAHalfAndNeverPassesTwo)
{
    for (float x = -1.5f; x <= 1.5f; x += 0.01f)
        ASSERT_EQ (Engine::softLimit (x), x);
    for (float x = 1.5f; x < 1e4f; x *= 1.01f)
    {
        ASSERT_LE (Engine::softLimit (x), 2.0f);
        ASSERT_GE (Engine::softLimit (-x), -2.0f);
    }
    EXPECT_NEAR (Engine::softLimit (2.0f), 1.5f + 0.5f * std::tanh (1.0f), 1e-6f);
}

TEST (Reverb, FirstCallStartsAtItsTargets)
{
    Engine e;
    e.prepare (kRate, kBlock);
    Params p = wetOnly (2, 2.0f);
    p.mix = 0.0f;
    p.outputDb = -6.0f;
    std::vector<float> l (64, 0.5f), r (64, 0.5f);
    e.run (l.data(), r.data(), 64, p);
    // Dry at full level from the first sample, scaled by the output gain without a ramp.
    EXPECT_FLOAT_EQ (l[0], 0.5f * std::pow (10.0f, -6.0f / 20.0f));
}

TEST (Reverb, SurvivesUnpreparedUseOversizedBlocksAndNonsenseParameters)
{
    Params p = wetOnly (2, 2.0f);
    std::vector<float> l (1000, 0.25f), r (1000, -0.25f);
    Engine unprepared;
    EXPECT_EQ (unprepared.workLength(), 0);
    unprepared.run (l.data(), r.data(), 1000, p);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.25f && r[i] == -0.25f);

    // Past the work buffer nothing is touched.
    Engine e;
    e.prepare (kRate, 16);
    EXPECT_EQ (e.workLength(), 64);
    p.mix = 0.5f;
    for (int type : { 0, 1 })
    {
        p.type = type;
        e.run (l.data(), r.data(), 1000, p);
        for (size_t i = 64; i < l.size(); ++i)
            ASSERT_TRUE (l[i] == 0.25f && r[i] == -0.25f);
    }

    for (int type : { 0, 1, 2, 3, -5 })
    {
        p.type = type;
        p.decay = NAN;
        p.preDelayMs = INFINITY;
        p.tone = NAN;
        p.modDepth = NAN;
        p.lowCutHz = NAN;
        p.width = NAN;
        p.mix = NAN;
        p.outputDb = INFINITY;
        for (int k = 0; k < 40; ++k)
        {
            // Fresh input every time: +12 dB applied to its own output would overflow by itself.
            std::fill (l.begin(), l.end(), 0.25f);
            std::fill (r.begin(), r.end(), -0.25f);
            e.run (l.data() + 64 * (k % 10), r.data() + 64 * (k % 10), 64, p);
            e.run (l.data(), nullptr, 64, p);
        }
        e.run (nullptr, nullptr, 0, p);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]));
    }
}
