#include "effects/Cassette.h"

#include "ColourFixtures.h"
#include "common/Random.h"
#include "common/SoftClip.h"
#include "effects/quillhaven/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <tuple>
#include <vector>

using orvane::Cassette;

namespace
{
constexpr std::uint32_t engineSeed = 2654435769u;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo constant (int numSamples, float value)
{
    return { std::vector<float> ((size_t) numSamples, value),
             std::vector<float> ((size_t) numSamples, value) };
}

void run (Cassette& tape, Stereo& io, float amount, std::uint32_t& rng)
{
    tape.process (io.left.data(), io.right.data(), (int) io.left.size(), amount, rng);
}

std::uint32_t afterDraws (std::uint32_t state, int draws)
{
    for (int i = 0; i < draws; ++i)
        orvane::nextBipolar (state);
    return state;
}

// The one-pole's coefficient: corner 16 kHz at tape 0 falling to 6.5 kHz at tape 1.
float toneCoef (float tape, float sampleRate)
{
    return std::exp (-2.0f * std::numbers::pi_v<float> * (16000.0f - 9500.0f * tape) / sampleRate);
}
} // namespace

TEST (Cassette, BypassedValuesLeaveBlockAndStateUntouched)
{
    for (float amount : { 0.0f, 0.001f, -1.0f, NAN })
    {
        Cassette tape;
        tape.prepare (48000.0f);
        Stereo io{ orvane::fixtures::noise (512, 0.8f, 1u),
                   orvane::fixtures::noise (512, 0.8f, 2u) };
        const auto original = io;
        std::uint32_t rng = engineSeed;
        run (tape, io, amount, rng);

        EXPECT_EQ (io.left, original.left) << amount;
        EXPECT_EQ (io.right, original.right) << amount;
        EXPECT_EQ (rng, engineSeed);
        EXPECT_EQ (tape.writeIndex, 0);
        EXPECT_EQ (tape.wowPhase, 0.0f);
        EXPECT_EQ (tape.driftCountdown, 0);
    }
}

TEST (Cassette, UnpreparedPassesThrough)
{
    Cassette tape;
    Stereo io{ orvane::fixtures::noise (64, 0.5f, 3u), orvane::fixtures::noise (64, 0.5f, 4u) };
    const auto original = io;
    std::uint32_t rng = engineSeed;
    run (tape, io, 1.0f, rng);
    EXPECT_EQ (io.left, original.left);
    EXPECT_EQ (io.right, original.right);
    EXPECT_EQ (rng, engineSeed);
}

TEST (Cassette, SilenceGetsNoHissButStillDrawsInOrder)
{
    // A drift target on the first sample and then every int(0.5 * sr) = 24000 samples, plus two
    // hiss values per sample: 24000 samples take 1 + 48000 draws, 24001 take 2 + 48002.
    for (auto [numSamples, blockSize, draws] :
         { std::tuple{ 24000, 512, 48001 }, std::tuple{ 24001, 7, 48004 } })
    {
        Cassette tape;
        tape.prepare (48000.0f);
        std::uint32_t rng = engineSeed;
        auto io = constant (numSamples, 0.0f);
        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int n = std::min (blockSize, numSamples - start);
            tape.process (io.left.data() + start, io.right.data() + start, n, 1.0f, rng);
        }

        EXPECT_EQ (orvane::fixtures::peak (io.left), 0.0f);
        EXPECT_EQ (orvane::fixtures::peak (io.right), 0.0f);
        EXPECT_EQ (rng, afterDraws (engineSeed, draws)) << numSamples;
    }
}

TEST (Cassette, ImpulseArrivesAfterFourMillisecondsThroughTheSixteenKilohertzTone)
{
    // At tape 0.0011 wow, flutter and drift move the read by under 0.1 sample, so the impulse
    // lands on the 4 ms sample and at most a sliver on its neighbour.
    for (float sampleRate : { 48000.0f, 96000.0f })
    {
        const float amount = 0.0011f;
        const int delay = (int) std::lround (0.004f * sampleRate);
        Cassette tape;
        tape.prepare (sampleRate);
        auto io = constant (delay + 60, 0.0f);
        io.left[0] = 0.5f;
        io.right[0] = -0.25f;
        std::uint32_t rng = engineSeed;
        run (tape, io, amount, rng);

        for (int i = 0; i < delay - 1; ++i)
            ASSERT_EQ (io.left[(size_t) i], 0.0f) << "sample " << i;
        const auto peakAt = std::max_element (io.left.begin(), io.left.end()) - io.left.begin();
        EXPECT_EQ (peakAt, delay);

        // The low-pass has unity gain at DC, so the whole response adds up to the saturated
        // impulse (the hiss, 0.006 * 0.0011 at most, is far below the tolerance).
        const float drive = 1.0f + 1.8f * amount, makeup = 1.0f + 0.55f * amount;
        double sumLeft = 0.0, sumRight = 0.0;
        for (size_t i = 0; i < io.left.size(); ++i)
        {
            sumLeft += io.left[i];
            sumRight += io.right[i];
        }
        EXPECT_NEAR (sumLeft, orvane::softClip (0.5f * drive) / makeup, 5e-4);
        EXPECT_NEAR (sumRight, orvane::softClip (-0.25f * drive) / makeup, 5e-4);

        // Two samples on, nothing is read from the tape any more: only the one-pole memory
        // decays, by k per sample (later samples sink into the hiss).
        const float k = toneCoef (amount, sampleRate);
        const auto at = [&] (int i) { return io.left[(size_t) (delay + i)]; };
        EXPECT_NEAR (at (3) / at (2), k, 2e-3f);
    }
}

TEST (Cassette, FullTapeSaturatesAndAddsHissFromTheSharedRandomStateLeftFirst)
{
    // A constant 1.0 leaves the line as 1.0 however wow moves the read, so the output is
    // softClip(2.8) / 1.55 plus full hiss: envelope |L| + |R| = 1.29 is above 1/8.
    Cassette tape;
    tape.prepare (48000.0f);
    std::uint32_t rng = engineSeed;
    auto io = constant (10000, 1.0f);
    run (tape, io, 1.0f, rng);

    const float saturated = orvane::softClip (2.8f) / 1.55f;
    std::uint32_t expectedRng = afterDraws (engineSeed, 1); // the first drift target
    for (int i = 0; i < 10000; ++i)
    {
        const float noiseLeft = orvane::nextBipolar (expectedRng);
        const float noiseRight = orvane::nextBipolar (expectedRng);
        if (i < 5000)
            continue; // the tone state is still settling
        ASSERT_NEAR ((io.left[(size_t) i] - saturated) / 0.006f, noiseLeft, 1e-3f) << i;
        ASSERT_NEAR ((io.right[(size_t) i] - saturated) / 0.006f, noiseRight, 1e-3f) << i;
    }
}

TEST (Cassette, HissFadesWithTheEnvelopeAfterALoudPassage)
{
    Cassette tape;
    tape.prepare (48000.0f);
    std::uint32_t rng = engineSeed;
    auto loud = constant (9600, 1.0f);
    run (tape, loud, 1.0f, rng);
    auto quiet = constant (21000, 0.0f);
    run (tape, quiet, 1.0f, rng);

    // Hiss amplitude min(8 * env, 1) * 0.006 with env = 2 * softClip(2.8) / 1.55 released by
    // 0.9998 per sample from when the old audio (at most 5.62 ms = 270 samples) and the
    // low-pass tail have left the tape: allow 300 samples of that.
    const double env = 2.0 * orvane::softClip (2.8f) / 1.55f;
    const auto hissAt = [env] (int n)
    { return std::min (8.0 * env * std::pow (0.9998, n), 1.0) * 0.006; };
    const auto window = std::span<const float> (quiet.left).subspan (20000, 1000);
    const float windowPeak = orvane::fixtures::peak (window);
    EXPECT_LE (windowPeak, hissAt (20000 - 300));
    EXPECT_GE (windowPeak, 0.8 * hissAt (21000));
}

TEST (Cassette, BypassFreezesTheTapeAndResumesWithItsContents)
{
    Cassette tape;
    tape.prepare (48000.0f);
    std::uint32_t rng = engineSeed;
    auto loud = constant (4800, 0.5f);
    run (tape, loud, 1.0f, rng);

    const Cassette before = tape;
    const auto rngBefore = rng;
    auto off = constant (1000, 0.0f);
    run (tape, off, 0.0f, rng);
    EXPECT_EQ (orvane::fixtures::peak (off.left), 0.0f);
    EXPECT_EQ (rng, rngBefore);
    EXPECT_EQ (tape.lineLeft, before.lineLeft);
    EXPECT_EQ (tape.writeIndex, before.writeIndex);
    EXPECT_EQ (tape.wowPhase, before.wowPhase);
    EXPECT_EQ (tape.toneLeft, before.toneLeft);

    // The shortest delay at tape 1 is 4 - 1.1 - 0.12 - 0.4 = 2.38 ms (114 samples), so the
    // first 100 samples are still the frozen 0.5 coming off the tape, plus at most 0.006 hiss.
    auto resumed = constant (100, 0.0f);
    run (tape, resumed, 1.0f, rng);
    const float saturated = orvane::softClip (0.5f * 2.8f) / 1.55f;
    for (auto v : resumed.left)
        ASSERT_NEAR (v, saturated, 0.0061f);
}

TEST (Cassette, PrepareClearsTheTapeAndKeepsTheModulation)
{
    Cassette tape;
    tape.prepare (48000.0f);
    std::uint32_t rng = engineSeed;
    auto loud = constant (30000, 0.7f);
    run (tape, loud, 1.0f, rng);
    const Cassette before = tape;

    tape.prepare (44100.0f);
    EXPECT_EQ (tape.lineLeft.size(), (size_t) (0.012f * 44100.0f) + 4);
    EXPECT_EQ (orvane::fixtures::peak (tape.lineLeft), 0.0f);
    EXPECT_EQ (orvane::fixtures::peak (tape.lineRight), 0.0f);
    EXPECT_EQ (tape.writeIndex, 0);
    EXPECT_EQ (tape.toneLeft, 0.0f);
    EXPECT_EQ (tape.hissEnvelope, 0.0f);
    EXPECT_EQ (tape.wowPhase, before.wowPhase);
    EXPECT_EQ (tape.flutterPhase, before.flutterPhase);
    EXPECT_EQ (tape.drift, before.drift);
    EXPECT_EQ (tape.driftTarget, before.driftTarget);
    EXPECT_EQ (tape.driftCountdown, before.driftCountdown);

    auto silence = constant (2000, 0.0f);
    run (tape, silence, 1.0f, rng);
    EXPECT_EQ (orvane::fixtures::peak (silence.left), 0.0f);
}

TEST (Cassette, StaysBoundedForHotInputOddRatesAndOutOfRangeTape)
{
    // Whatever comes in, softClip / makeup and the low-pass stay within 1, plus 0.006 of hiss.
    for (float sampleRate : { 1.0f, 100.0f, 8000.0f, 44100.0f, 192000.0f, 0.0f, -1.0f, NAN })
        for (float amount : { 0.5f, 1.0f, 2.0f, 1e30f, INFINITY })
        {
            Cassette tape;
            tape.prepare (sampleRate);
            std::uint32_t rng = engineSeed;
            Stereo io{ orvane::fixtures::noise (3000, 100.0f, 5u),
                       orvane::fixtures::noise (3000, 100.0f, 6u) };
            for (int start = 0; start < 3000; start += 37)
                tape.process (io.left.data() + start, io.right.data() + start,
                              std::min (37, 3000 - start), amount, rng);
            const bool isPassThrough = tape.lineLeft.empty();
            const float limit = isPassThrough ? 100.0f : 1.0061f;
            EXPECT_LE (orvane::fixtures::peak (io.left), limit) << sampleRate << " " << amount;
            EXPECT_LE (orvane::fixtures::peak (io.right), limit) << sampleRate << " " << amount;
        }
}

// The wider paths take the delays, the reads of the line and the saturation eight samples to a
// vector; the cassette must still give the base path's bits. At 1 kHz the line is 16 samples
// long and a one-sample block reads it a vector at a time; at 100 Hz every read reaches less than
// a sample back and takes the sample-by-sample way.
TEST (Cassette, EveryPathGivesTheBitsOfTheBasePath)
{
    using quillhaven::simd::Path;
    struct Case
    {
        float rate;
        int block;
        float amount;
    };
    const Case cases[] = {
        { 48000.0f, 512, 1.0f }, { 96000.0f, 5, 0.4f }, { 1000.0f, 1, 0.7f }, { 100.0f, 37, 1.0f }
    };
    for (const Case& c : cases)
    {
        const auto render = [&c] (Path path)
        {
            const quillhaven::simd::ScopedPath scoped (path);
            const int length = std::max ((int) c.rate, 3000);
            Stereo io{ orvane::fixtures::noise (length, 1.5f, 5u),
                       orvane::fixtures::noise (length, 1.5f, 6u) };
            Cassette tape;
            tape.prepare (c.rate);
            std::uint32_t rng = engineSeed;
            for (int start = 0; start < length; start += c.block)
                tape.process (io.left.data() + start, io.right.data() + start,
                              std::min (c.block, length - start), c.amount, rng);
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
                << quillhaven::simd::name (path) << ", " << c.rate << " Hz, left";
            EXPECT_EQ (firstDifferentBits (other.right, base.right), -1)
                << quillhaven::simd::name (path) << ", " << c.rate << " Hz, right";
        }
    }
}
