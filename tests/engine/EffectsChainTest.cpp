// The engine's side of the effects: what it hands each stage, the order of the chain, block
// splitting for long host blocks, and the output stage with its meter.

#include "EngineFixtures.h"
#include "common/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace orvane;

namespace
{
constexpr double sampleRate = 48000.0;

// A sync of 0 takes timeMs as it is; other values pick a note length from the tempo, and timeMs
// then has no effect.
struct DelayCase
{
    const char* name;
    float sync, timeMs, bpm;
    double expectedMs;
};

class EchoTime : public testing::TestWithParam<DelayCase>
{
};

// The tolerance is relative, one part in ten thousand: 0.05 ms at 500 ms. The engine is not
// prepared, as delayMs is asked for right after the parameters and tempo are set.
TEST_P (EchoTime, FollowsTheKnobOrTheTempo)
{
    const auto c = GetParam();
    Engine e;
    e.params[param::dsync] = c.sync;
    e.params[param::dtime] = c.timeMs;
    e.bpm = c.bpm;
    EXPECT_NEAR (e.delayMs(), c.expectedMs, 1.0e-4 * c.expectedMs);
}

// A quarter lasts 60000 / bpm ms, so 500 at 120 bpm; a dot makes it 750, and an eighth triplet is
// a third of it. A half at 40 bpm would be 3000 ms and is held at 2400.
INSTANTIATE_TEST_SUITE_P (
    Sync,
    EchoTime,
    testing::Values (DelayCase{ "FreeUsesTheTimeKnob", 0, 375.0f, 90.0f, 375.0 },
                     DelayCase{ "QuarterAt120", 1, 375.0f, 120.0f, 500.0 },
                     DelayCase{ "DottedQuarterAt120", 2, 375.0f, 120.0f, 750.0 },
                     DelayCase{ "DottedEighthAt120", 4, 375.0f, 120.0f, 375.0 },
                     DelayCase{ "EighthTripletAt120", 5, 375.0f, 120.0f, 500.0 / 3.0 },
                     DelayCase{ "SixteenthAt300", 6, 375.0f, 300.0f, 50.0 },
                     DelayCase{ "HalfAt40IsCapped", 7, 375.0f, 40.0f, 2400.0 },
                     DelayCase{ "BeyondTheListActsAsHalf", 9, 375.0f, 120.0f, 1000.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

/** A dry engine playing a 10 ms blip at the start. */
std::unique_ptr<Engine> blipEngine (float maxBlock = 512)
{
    auto e = fixtures::makeEngine ((float) sampleRate, (int) maxBlock);
    fixtures::makeDry (*e);
    auto& p = e->params;
    p[param::ad] = 0.01f;
    p[param::as] = 0.0f;
    p[param::o1level] = 0.5f;
    p[param::o2level] = 0.0f;
    // The note is already started when the engine is returned, but nothing has been rendered, so a
    // test can still set effect parameters that apply from the first sample.
    e->voiceOn (69, 1.0f);
    return e;
}

// Compares magnitudes, so a negative peak counts too. The index is relative to the span passed in,
// the first of equal peaks wins, and an empty span gives 0.
size_t loudestSample (std::span<const float> x)
{
    return (size_t) (std::max_element (x.begin(), x.end(),
                                       [] (float a, float b)
                                       { return std::abs (a) < std::abs (b); })
                     - x.begin());
}

TEST (EffectsChain, EchoRepeatsAfterTheSyncedTime)
{
    auto e = blipEngine();
    e->params[param::dmode] = 2.0f; // DIGITAL: no wobble to blur the timing
    e->params[param::dsync] = 1.0f; // 1/4 at 120 bpm
    e->params[param::dfb] = 0.0f;
    e->params[param::dmix] = 1.0f;
    const auto out = fixtures::render (*e, 36000);

    const auto direct = loudestSample (std::span<const float> (out.left).first (12000));
    // The blip is over long before sample 12000 and its repeat comes 24000 samples after it, so
    // splitting there keeps the two searches apart. The offset turns the subspan index back into a
    // position in the whole output.
    const auto repeat = 12000 + loudestSample (std::span<const float> (out.left).subspan (12000));
    EXPECT_NEAR ((double) (repeat - direct), 0.5 * sampleRate, 0.001 * sampleRate);
    // Without a level check, the loudest sample of a nearly silent second part could pass for a
    // repeat.
    EXPECT_GT (std::abs (out.left[repeat]), 0.5f * std::abs (out.left[direct]));
}

TEST (EffectsChain, GatedReverbIsCutWhilePlateRingsOn)
{
    const auto tailDb = [] (float type)
    {
        auto e = blipEngine();
        e->params[param::rtype] = type;
        e->params[param::rmix] = 1.0f;
        e->params[param::rdecay] = 2.2f; // GATED: the gate holds 0.264 s
        const auto out = fixtures::render (*e, (int) sampleRate);
        return fixtures::levelDb (
            std::span<const float> (out.left).subspan (28800, 9600)); // 0.6..0.8 s
    };
    const float plate = tailDb (1.0f), gated = tailDb (4.0f);
    // The first limit asks for near silence from the closed gate, the second for a plate tail that
    // is clearly there; without it, a reverb that gave no sound at all would pass.
    EXPECT_LT (gated, -90.0f);
    EXPECT_GT (plate, gated + 30.0f);
}

TEST (EffectsChain, EveryStageIsInTheChain)
{
    const auto renderWith = [] (int row, float value)
    {
        auto e = blipEngine();
        e->params[row] = value;
        return fixtures::render (*e, 24000).left; // past the first repeat at 375 ms
    };
    // Volume is in decibels, so 0 is unity gain and this render serves as the reference for the
    // five below.
    const auto dry = renderWith (param::volume, 0.0f);
    for (const int row : { param::crush, param::ens, param::dmix, param::rmix, param::tape })
    {
        const auto wet = renderWith (row, 1.0f);
        float difference = 0.0f;
        // The largest difference at one sample decides, so a stage that only acts late, such as
        // the echo, is found as well.
        for (size_t i = 0; i < dry.size(); ++i)
            difference = std::max (difference, std::abs (wet[i] - dry[i]));
        EXPECT_GT (difference, 1.0e-3f) << paramTable()[row].id;
    }
}

TEST (EffectsChain, SamplerWorksOnTheVoiceSumBeforeTheOutputClipper)
{
    auto e = blipEngine();
    e->params[param::crush] = 1.0f; // steps of 1/16
    const auto out = fixtures::render (*e, 4800);
    for (const float y : out.left)
    {
        bool onAStep = false;
        // Each output sample must be the clipped value of a multiple of 1/16, searched from -3 to
        // 3. Quantising after the clipper would put the multiples themselves in the output
        // instead.
        for (int k = -48; k <= 48 && ! onAStep; ++k)
            onAStep = std::abs (y - softClip ((float) k / 16.0f)) < 1.0e-6f;
        ASSERT_TRUE (onAStep) << y;
    }
}

class LongHostBlocks : public testing::TestWithParam<float>
{
};

// A host may send more than it announced. The reverb then runs in pieces of its work length,
// which must sound exactly like announced blocks.
TEST_P (LongHostBlocks, RenderLikeAnnouncedBlocks)
{
    const float reverbType = GetParam();
    const auto renderIn = [&] (int blockSize)
    {
        // Prepared for blocks of 64, so the render in one block of 4096 sends 64 times the
        // announced length.
        auto e = blipEngine (64);
        e->params[param::rtype] = reverbType;
        e->params[param::rmix] = 0.5f;
        e->params[param::dmix] = 0.3f;
        return fixtures::render (*e, 4096, blockSize).left;
    };
    // Vectors of floats compared without tolerance: a single sample that depended on how the host
    // cuts its blocks would fail.
    EXPECT_EQ (renderIn (4096), renderIn (64));
}

INSTANTIATE_TEST_SUITE_P (ReverbTypes,
                          LongHostBlocks,
                          testing::Values (0.0f, 1.0f, 2.0f, 3.0f, 4.0f));

//==================================================================================================
struct VolumeCase
{
    const char* name;
    float volumeDb;
    // 0 is POLY, 1 mono and 2 legato, as the case names show.
    int voiceMode;
    float voiceGain; // 0.42 for a POLY voice, 0.8 alone
};

class OutputVolume : public testing::TestWithParam<VolumeCase>
{
};

// The sub alone at full level, driven to a flat 0.8 into the filter, times the voice gain.
TEST_P (OutputVolume, DrivesTheVoiceIntoTheSoftClipper)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e, 0.0f);
    auto& p = e->params;
    p[param::sub] = 1.0f;
    p[param::fdrive] = 1.0f;
    p[param::cutoff] = 5000.0f;
    p[param::volume] = c.volumeDb;
    p[param::vmode] = (float) c.voiceMode;
    e->voiceOn (36, 1.0f);
    const auto out = fixtures::render (*e, 9600);

    // Unity in POLY gives 0.8 * 0.42 = 0.336 before the clipper; +12 dB raises that to about 1.34
    // and -30 dB lowers it to about 0.011. A mono voice at unity reaches 0.64.
    const float expected = softClip (0.8f * c.voiceGain * std::pow (10.0f, c.volumeDb / 20.0f));
    // Only the second half of the render is measured, after the voice has settled.
    EXPECT_NEAR (fixtures::peak (fixtures::tail (out.left, 4800)), expected, 1.0e-3f * expected);
    EXPECT_NEAR (e->meter, expected, 1.0e-3f * expected);
    // The ceiling holds for the whole render, the start of the note included.
    EXPECT_LE (fixtures::peak (out.left), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Gain,
    OutputVolume,
    testing::Values (VolumeCase{ "PlusTwelveIntoTheClipper", 12.0f, 0, 0.42f },
                     VolumeCase{ "Unity", 0.0f, 0, 0.42f },
                     VolumeCase{ "MinusThirtyAlmostLinear", -30.0f, 0, 0.42f },
                     VolumeCase{ "MonoVoiceIsLouder", 0.0f, 1, 0.8f },
                     VolumeCase{ "LegatoVoiceIsLouder", 0.0f, 2, 0.8f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (OutputStage, HotChordNeverLeavesPlusMinusOne)
{
    auto e = fixtures::makeEngine();
    e->params[param::volume] = 12.0f;
    e->params[param::fdrive] = 1.0f;
    for (int n : { 36, 43, 48, 52, 55, 60, 64, 67 })
        e->voiceOn (n, 1.0f);
    const auto out = fixtures::render (*e, 24000);
    EXPECT_LE (std::max (fixtures::peak (out.left), fixtures::peak (out.right)), 1.0f);
    // The lower bound proves the chord really drives the clipper; a quiet output would meet the
    // limit of 1 without testing it.
    EXPECT_GT (fixtures::peak (out.left), 0.9f);
}

TEST (OutputStage, MeterFallsByATenthPerCallInSilence)
{
    auto e = blipEngine();
    // 480 samples are 10 ms, so the meter has picked up the blip and has something to fall from.
    fixtures::advance (*e, 480);
    const float start = e->meter;
    ASSERT_GT (start, 0.1f);

    e->releaseVoices (true);
    float left[64], right[64];
    e->process (left, right, 64);
    EXPECT_FLOAT_EQ (e->meter, 0.9f * start);
    // An empty block lowers the meter too, because the fall is counted per call and not per
    // sample: 0.9, 0.81, then 0.729 of the start.
    e->process (left, right, 0);
    EXPECT_FLOAT_EQ (e->meter, 0.81f * start);
    e->process (left, right, 64);
    EXPECT_FLOAT_EQ (e->meter, 0.729f * start);
}

} // namespace
