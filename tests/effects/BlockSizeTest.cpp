/*
 * Renders the same bursts of sound through each effect in blocks of different lengths and demands
 * identical samples from every cut. Each effect is wrapped in a factory that builds and prepares a
 * new engine for a sample rate and returns a function processing two channels in place, so
 * render() starts each run from the same state. allEffects() lists the factories for one maths
 * type, and the parameterised test runs that list for both types. A separate test feeds one
 * ensemble sample by sample and another in blocks, then compares the two.
 */
#include "effects/Cassette.h"
#include "effects/Ensemble.h"
#include "effects/GatedReverb.h"
#include "effects/quillhaven/Echo.h"
#include "effects/quillhaven/Reverb.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

/*  The effects work through a block in chunks and passes (the LFO phases first, their sines four
    samples at a time, the taps before the writes where the delays allow it). None of that may
    show in the sound: a sample's arithmetic is the same however the host cuts the stream, so
    rendering in calls of 1, 7, 64 or 512 samples gives the same bits, at every rate, including
    the low ones where the delays are short enough to force the sample-by-sample fallbacks. */

namespace
{
using Process = std::function<void (float*, float*, int)>;
using Make = std::function<Process (float sampleRate)>;

struct Stereo
{
    std::vector<float> left, right;
};

/** Bursts of a chord with noise between silences, so lines fill, ring and empty. */
Stereo testSignal (float sampleRate, int length)
{
    Stereo x{ std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    std::uint32_t noise = 12345u;
    for (int i = 0; i < length; ++i)
    {
        // Xorshift: a state that starts non-zero never reaches zero, so the noise can't die out,
        // and the fixed seed gives renders at one rate the same input.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The factor is about 2^-32, which brings the full 32-bit range to -0.5..0.5.
        const float n = (float) noise * 2.3283064e-10f - 0.5f;
        const float t = (float) i / sampleRate;
        // Sound for the first 0.25 s of every 0.7 s. In the 1.5 s that render() uses, bursts start
        // at 0, 0.7 and 1.4 s, the last one cut off by the end.
        const float burst = std::fmod (t, 0.7f) < 0.25f ? 1.0f : 0.0f;
        x.left[(size_t) i] = burst * (0.4f * std::sin (6.2831853f * 220.0f * t) + 0.1f * n);
        x.right[(size_t) i] = burst * (0.4f * std::sin (6.2831853f * 330.0f * t) - 0.1f * n);
    }
    return x;
}

// Makes a new processor per call, so no state leaks from one block size to the next. The last
// block takes what remains: at 1000 Hz, 1500 samples in blocks of 512 go as 512, 512 and 476.
Stereo render (const Make& make, float sampleRate, int blockSize)
{
    const int length = (int) (1.5f * sampleRate);
    Stereo x = testSignal (sampleRate, length);
    auto process = make (sampleRate);
    for (int pos = 0; pos < length; pos += blockSize)
        process (x.left.data() + pos, x.right.data() + pos, std::min (blockSize, length - pos));
    return x;
}

struct EffectCase
{
    const char* name;
    Make make;
};

void PrintTo (const EffectCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class Maths> Make echo (quillhaven::echo::Mode mode)
{
    return [mode] (float sampleRate) -> Process
    {
        // std::function needs a copyable target and may copy it; the shared pointer makes the
        // copies drive one engine and keeps it alive after this factory returns.
        auto e = std::make_shared<quillhaven::echo::Engine>();
        e->prepare (sampleRate);
        quillhaven::echo::Params p;
        p.mode = mode;
        p.timeMs = 6.0f; // short enough to cut the chunks at the low rates
        p.feedback = 0.9f;
        p.tone = 0.7f;
        p.wobble = 0.35f;
        p.mix = 0.5f;
        p.enabled = true;
        return [e, p] (float* l, float* r, int n) { e->run<Maths> (l, r, n, p); };
    };
}

template <class Maths> Make reverb (int type, float preDelayMs)
{
    return [type, preDelayMs] (float sampleRate) -> Process
    {
        auto e = std::make_shared<quillhaven::reverb::Engine>();
        // 512 matches the largest block length given to render(); keep the two in step.
        e->prepare (sampleRate, 512);
        quillhaven::reverb::Params p;
        p.type = type;
        p.decay = 3.0f;
        p.preDelayMs = preDelayMs;
        p.mix = 0.5f;
        p.enabled = true;
        return [e, p] (float* l, float* r, int n) { e->run<Maths> (l, r, n, p); };
    };
}

template <class Maths> Make gated()
{
    return [] (float sampleRate) -> Process
    {
        auto e = std::make_shared<quillhaven::reverb::Engine>();
        auto g = std::make_shared<orvane::GatedReverb>();
        e->prepare (sampleRate, 512);
        g->prepare (sampleRate, 512);
        quillhaven::reverb::Params p;
        p.type = 1;
        p.decay = 2.8f;
        p.mix = 1.0f;
        p.enabled = true;
        return [e, g, p, sampleRate] (float* l, float* r, int n)
        { g->process<Maths> (l, r, n, *e, p, 2.2f, 0.4f, sampleRate); };
    };
}

template <class Maths> Make ensemble (int mode)
{
    return [mode] (float sampleRate) -> Process
    {
        auto e = std::make_shared<orvane::Ensemble>();
        e->prepare (sampleRate);
        // The amount sweeps through the bypass threshold now and then.
        auto position = std::make_shared<int> (0);
        return [e, mode, position] (float* l, float* r, int n)
        {
            std::vector<float> amounts ((size_t) n);
            for (auto& a : amounts)
            {
                // The index carries over between calls, so an amount depends on the sample's place
                // in the stream and not on the cut. Samples 0 to 299 get 0, sample 300 gets 0.2 +
                // 0.8 * 300 / 500 = 0.68, and the next zeros begin at 2700.
                const int i = (*position)++;
                a = (i / 300) % 9 == 0 ? 0.0f : 0.2f + 0.8f * (float) (i % 500) / 500.0f;
            }
            e->processBlock<Maths> (l, r, n, mode, amounts.data(), 1.7f);
        };
    };
}

template <class Maths> Make cassette()
{
    return [] (float sampleRate) -> Process
    {
        auto e = std::make_shared<orvane::Cassette>();
        e->prepare (sampleRate);
        // The random state outlives the calls and is passed by reference, so its sequence runs on
        // across block borders.
        auto rng = std::make_shared<std::uint32_t> (99u);
        return [e, rng] (float* l, float* r, int n) { e->process<Maths> (l, r, n, 0.8f, *rng); };
    };
}

template <class Maths> std::vector<EffectCase> allEffects()
{
    using quillhaven::echo::Mode;
    return { { "echo ANALOG", echo<Maths> (Mode::ANALOG) },
             { "echo TAPE", echo<Maths> (Mode::TAPE) },
             { "echo DIGITAL", echo<Maths> (Mode::DIGITAL) },
             { "echo PING", echo<Maths> (Mode::PING) },
             { "reverb SPRING", reverb<Maths> (0, 20.0f) },
             { "reverb PLATE", reverb<Maths> (1, 20.0f) },
             { "reverb PLATE, no pre-delay", reverb<Maths> (1, 0.0f) },
             { "reverb HALL", reverb<Maths> (2, 1.0f) },
             { "reverb SHIMMER", reverb<Maths> (3, 20.0f) },
             { "gated plate", gated<Maths>() },
             { "ensemble CHORUS", ensemble<Maths> (0) },
             { "ensemble DIMENSION", ensemble<Maths> (1) },
             { "ensemble FLANGER", ensemble<Maths> (2) },
             { "ensemble PHASER", ensemble<Maths> (3) },
             { "cassette", cassette<Maths>() } };
}

class BlockSize : public testing::TestWithParam<EffectCase>
{
};
} // namespace

TEST_P (BlockSize, TheSoundDoesNotDependOnHowTheBlockIsCut)
{
    for (const float rate : { 1000.0f, 8000.0f, 48000.0f, 96000.0f })
    {
        const auto whole = render (GetParam().make, rate, 512);
        for (const int size : { 1, 7, 64 })
        {
            const auto cut = render (GetParam().make, rate, size);
            // Exact equality with no tolerance; a NaN in either render fails too, as it equals
            // nothing.
            ASSERT_EQ (cut.left, whole.left) << rate << " Hz, calls of " << size;
            ASSERT_EQ (cut.right, whole.right) << rate << " Hz, calls of " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Fast, BlockSize, testing::ValuesIn (allEffects<quillhaven::FastMaths>()));
INSTANTIATE_TEST_SUITE_P (Plain,
                          BlockSize,
                          testing::ValuesIn (allEffects<quillhaven::PlainMaths>()));

// The block form of the ensemble is process() with its passes reordered, not a new algorithm.
TEST (EnsembleBlock, GivesWhatProcessGivesSampleBySample)
{
    for (const float rate : { 1000.0f, 8000.0f, 48000.0f })
        for (const int mode : { 0, 1, 2, 3, 7 })
        {
            // Two engines given the same input and amounts. Mode 7 lies outside the 0 to 3 used
            // above and must agree as well.
            orvane::Ensemble single, block;
            single.prepare (rate);
            block.prepare (rate);
            const int length = (int) rate;
            auto x = testSignal (rate, length);
            auto y = x;
            // Sample 200 gets 0.1 + 200 / 800 = 0.35 and sample 899 about 1.22, so amounts above 1
            // are compared as well as zeros.
            std::vector<float> amounts ((size_t) length);
            for (int i = 0; i < length; ++i)
                amounts[(size_t) i] = (i / 200) % 7 == 0 ? 0.0f : 0.1f + (float) (i % 900) / 800.0f;

            for (int i = 0; i < length; ++i)
                single.process<quillhaven::PlainMaths> (x.left[(size_t) i], x.right[(size_t) i],
                                                        mode, amounts[(size_t) i], 0.9f);
            // 77 leaves a remainder of one after groups of four, and the final call can be shorter
            // still: 76 samples at 1000 Hz.
            for (int pos = 0; pos < length; pos += 77)
                block.processBlock<quillhaven::PlainMaths> (
                    y.left.data() + pos, y.right.data() + pos, std::min (77, length - pos), mode,
                    amounts.data() + pos, 0.9f);

            ASSERT_EQ (y.left, x.left) << rate << " Hz, mode " << mode;
            ASSERT_EQ (y.right, x.right) << rate << " Hz, mode " << mode;
        }
}
