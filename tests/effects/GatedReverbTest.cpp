/*
 * Checks the gated reverb by running a short noise hit through a gate object and the reverb engine
 * handed to it on each call, then comparing the output with a reference. The references are an
 * ungated plate mixed by hand, a second gate prepared for the whole block, or the untouched input.
 * Gate and engine are prepared separately, and both need it before any wet signal is expected. The
 * helpers supply the engine settings, the hit and a measure of what was added to the dry signal.
 */
#include "effects/GatedReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using quillhaven::reverb::Params;
using Reverb = quillhaven::reverb::Engine;

constexpr float kRate = 48000.0f;
constexpr float kMix = 0.5f;
// Sets the hold time through the gate; it is separate from the plate's own decay of 2.8 in the
// record.
constexpr float kDecay = 2.2f;

// The record the engine fills for GATED: a plate of 2.8 s returning pure wet.
Params gatedRecord()
{
    Params p;
    p.type = 1;
    p.decay = 2.8f;
    p.preDelayMs = 20.0f;
    p.tone = 0.5f;
    p.modDepth = 0.35f;
    p.lowCutHz = 110.0f;
    p.width = 1.2f;
    p.mix = 1.0f;
    p.outputDb = 0.0f;
    p.freeze = false;
    p.enabled = true;
    return p;
}

// A 10 ms noise hit at half scale, then silence.
void hit (std::vector<float>& l, std::vector<float>& r)
{
    // The xorshift state must not be zero, or it would stay zero. The fixed seed makes each call
    // produce the same hit, 480 samples at 48 kHz, so both vectors need at least that length.
    std::uint32_t seed = 2024u;
    for (size_t i = 0; i < (size_t) (0.01f * kRate); ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // The factor is 2^-31, which maps the 32-bit state to 0..2; subtracting 1 and halving
        // gives -0.5..0.5, identical in both channels.
        l[i] = r[i] = 0.5f * ((float) seed * 4.6566128730773926e-10f - 1.0f);
    }
}

// Energy of what was added to dry between two times in seconds. Subtracting dry first keeps the
// hit itself out of the sum; both vectors must reach to * kRate samples.
double energy (const std::vector<float>& x, const std::vector<float>& dry, float from, float to)
{
    double sum = 0.0;
    for (auto i = (size_t) (from * kRate); i < (size_t) (to * kRate); ++i)
        sum += ((double) x[i] - dry[i]) * ((double) x[i] - dry[i]);
    return sum;
}

} // namespace

TEST (GatedReverb, HoldFollowsTheDecayKnobWithinItsLimits)
{
    // 0.264 / 2.2 is 0.12 s of hold per unit of decay. At that ratio 0.2 would give 0.024 and 20
    // would give 2.4, so these two land on the limits 0.08 and 1.0; NaN is expected at the lower
    // one.
    EXPECT_FLOAT_EQ (orvane::GatedReverb::holdSeconds (2.2f), 0.264f);
    EXPECT_FLOAT_EQ (orvane::GatedReverb::holdSeconds (0.2f), 0.08f);
    EXPECT_FLOAT_EQ (orvane::GatedReverb::holdSeconds (20.0f), 1.0f);
    EXPECT_FLOAT_EQ (orvane::GatedReverb::holdSeconds (NAN), 0.08f);
}

TEST (GatedReverb, GateOpensOnAHitAndClosesAfterTheHold)
{
    const size_t length = (size_t) kRate;
    std::vector<float> l (length, 0.0f), r (length, 0.0f);
    hit (l, r);
    const auto dryL = l, dryR = r;

    Reverb reverb;
    reverb.prepare (kRate, 512);
    orvane::GatedReverb gate;
    gate.prepare (kRate, 512);
    gate.process (l.data(), r.data(), (int) length, reverb, gatedRecord(), kDecay, kMix, kRate);

    // The same plate without a gate, at the gated wet level of 1.6 * mix.
    std::vector<float> plainL = dryL, plainR = dryR;
    Reverb plain;
    plain.prepare (kRate, 512);
    // The engine was prepared for 512 samples, so the reference is fed in pieces of at most that;
    // the last one has 384.
    for (size_t s = 0; s < length; s += 512)
    {
        const int n = (int) std::min<size_t> (512, length - s);
        plain.run (plainL.data() + s, plainR.data() + s, n, gatedRecord());
    }
    for (size_t i = 0; i < length; ++i)
    {
        // The engine returned only wet signal, so the dry input is added back here, with a wet
        // gain of 1.6 * 0.5 = 0.8.
        plainL[i] = dryL[i] + 1.6f * kMix * plainL[i];
        plainR[i] = dryR[i] + 1.6f * kMix * plainR[i];
    }

    // The envelope falls below 0.03 some 30 ms after the hit; the gate then holds 0.264 s and
    // closes with 25 ms, so it is fully open until about 0.3 s and shut 100 ms later.
    const double open = energy (l, dryL, 0.05f, 0.28f) + energy (r, dryR, 0.05f, 0.28f);
    const double openPlain =
        energy (plainL, dryL, 0.05f, 0.28f) + energy (plainR, dryR, 0.05f, 0.28f);
    // A tolerance of 0.1 dB allows about 2 % difference in energy, so an open gate must leave the
    // plate's level practically unchanged.
    EXPECT_NEAR (10.0 * std::log10 (open / openPlain), 0.0, 0.1);

    const double closed = energy (l, dryL, 0.41f, 0.61f) + energy (r, dryR, 0.41f, 0.61f);
    const double closedPlain =
        energy (plainL, dryL, 0.41f, 0.61f) + energy (plainR, dryR, 0.41f, 0.61f);
    EXPECT_LT (closed, 1e-3 * open);
    EXPECT_LT (closed, 1e-2 * closedPlain); // the plate still rings; the gate is what cut it
}

TEST (GatedReverb, BlocksLongerThanAnnouncedSplitWithoutGrowingAnyBuffer)
{
    const int length = 1000;
    std::vector<float> l ((size_t) length, 0.0f), r ((size_t) length, 0.0f);
    hit (l, r);
    auto refL = l, refR = r;

    Reverb reverb;
    reverb.prepare (kRate, 64);
    orvane::GatedReverb gate;
    gate.prepare (kRate, 64);
    // The addresses are kept because a reallocation could leave the size as expected; comparing
    // both afterwards catches either change.
    const float* gateData = gate.gateL.data();
    const float* workData = reverb.workL.data();
    ASSERT_EQ (gate.gateL.size(), 128u);
    ASSERT_EQ (reverb.workLength(), 64);

    // Calls of 333, 333 and 334 samples, each over five times the announced 64 and none a multiple
    // of it, so the internal pieces end unevenly.
    for (int k = 0; k < 3; ++k)
        gate.process (l.data() + k * 333, r.data() + k * 333, k < 2 ? 333 : length - 666, reverb,
                      gatedRecord(), kDecay, kMix, kRate);

    EXPECT_EQ (gate.gateL.data(), gateData);
    EXPECT_EQ (gate.gateL.size(), 128u);
    EXPECT_EQ (reverb.workL.data(), workData);
    EXPECT_EQ (reverb.workLength(), 64);

    // Chunking is invisible: the same as one call with room for the whole block.
    Reverb bigReverb;
    bigReverb.prepare (kRate, length);
    orvane::GatedReverb bigGate;
    bigGate.prepare (kRate, length);
    bigGate.process (refL.data(), refR.data(), length, bigReverb, gatedRecord(), kDecay, kMix,
                     kRate);
    for (size_t i = 0; i < (size_t) length; ++i)
    {
        // Exact equality, not a tolerance: gate and reverb state must carry over every split
        // without changing a single sample value.
        ASSERT_EQ (l[i], refL[i]) << i;
        ASSERT_EQ (r[i], refR[i]) << i;
    }
}

TEST (GatedReverb, PassesThroughBeforePrepareAndHandlesAMissingRightChannel)
{
    std::vector<float> l (300, 0.5f), r (300, 0.5f);
    Reverb reverb;
    orvane::GatedReverb gate;
    // Neither object is prepared here, and in the next call only the gate is; both calls must
    // leave the samples exactly at 0.5.
    gate.process (l.data(), r.data(), 300, reverb, gatedRecord(), kDecay, kMix, kRate);
    gate.prepare (kRate, 64);
    gate.process (l.data(), r.data(), 300, reverb, gatedRecord(), kDecay, kMix, kRate);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.5f && r[i] == 0.5f);

    reverb.prepare (kRate, 64);
    // The left buffer is processed in place, so each pass takes the previous output as input. A
    // NaN let through by decay, mix or rate would persist until the check, while r is never passed
    // and must keep its 0.5.
    for (int k = 0; k < 100; ++k)
        gate.process (l.data(), nullptr, 300, reverb, gatedRecord(), NAN, NAN, NAN);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (std::isfinite (l[i]) && r[i] == 0.5f);
}
