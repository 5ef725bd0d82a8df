// Envelope timing, watched sample by sample on a voice of the real engine.

#include "EngineFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace orvane;

namespace
{
// Measures envelopes by stepping a real engine and reading stage and level from voice 0. Each
// Timing row is one run of the amp envelope: the engine is brought to the start of a stage, then
// samples are counted until the stage changes. Further tests cover sustain at zero, a moved
// sustain knob and the filter envelope, and AmpVelocity measures the rendered tone instead.
// Parameters are set after makeDry or makeSine, which would overwrite them.
struct Timing
{
    const char* name;
    float attack, decay, sustain, release;
    bool releaseAtSustain; // let go once the sustain stage is reached
    int stageToLeave;      // count the samples until the amp envelope leaves this stage
    double expectedSamples;
    float levelAfter;
};

class EnvelopeTiming : public testing::TestWithParam<Timing>
{
};
} // namespace

// At 48 kHz. The attack rises toward 1.3 and passes 1 after ln (13/3) time constants, exactly
// the attack time; a release from 0.5 aiming 0.0001 below zero takes ln (5001) / ln (10001) of
// the release time.
TEST_P (EnvelopeTiming, StageLastsAsLongAsItShould)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    auto& p = e->params;
    p[param::aa] = c.attack;
    p[param::ad] = c.decay;
    p[param::as] = c.sustain;
    p[param::ar] = c.release;

    e->voiceOn (60, 1.0f);
    const auto& env = e->voices[0].ampEnv;
    float left, right;
    // A release case first waits for sustain (3), so that the release starts from a known level.
    // The others wait for the very stage they measure; for the attack voiceOn has already set it,
    // and the loop does not run.
    const int stageBefore = c.releaseAtSustain ? 3 : c.stageToLeave;
    // Single-sample calls stop on the exact sample of the change; a longer block would blur the
    // count.
    while (env.stage != stageBefore)
        e->process (&left, &right, 1);
    if (c.releaseAtSustain)
        e->voiceOff (60);

    int samples = 0;
    // The limit of ten seconds ends the test with a failure if the envelope never leaves the
    // stage.
    while (env.stage == c.stageToLeave && samples < 10 * 48000)
    {
        e->process (&left, &right, 1);
        ++samples;
    }
    // The coefficients are single precision: long segments may be off by a sample or two.
    EXPECT_NEAR (samples, c.expectedSamples, std::max (1.0, 2.0e-4 * c.expectedSamples));
    EXPECT_FLOAT_EQ (env.level, c.levelAfter);
}

// Expected counts are seconds times 48000. Sustain at 1 leaves the decay no distance to cover, so
// it ends after one sample. The release from 0.5 covers less than the full range and takes about
// 4439 samples instead of 4800.
INSTANTIATE_TEST_SUITE_P (
    AmpEnvelope,
    EnvelopeTiming,
    testing::Values (
        Timing{ "AttackOneMillisecond", 0.001f, 0.5f, 0.5f, 0.3f, false, 1, 48.0, 1.0f },
        Timing{ "AttackHalfSecond", 0.5f, 0.5f, 0.5f, 0.3f, false, 1, 24000.0, 1.0f },
        Timing{ "SustainOneEndsDecayAtOnce", 0.001f, 2.0f, 1.0f, 0.3f, false, 2, 1.0, 1.0f },
        Timing{ "DecayToZeroTakesTheDecayTime", 0.001f, 1.0f, 0.0f, 0.3f, false, 2, 48000.0, 0.0f },
        Timing{ "ReleaseFromHalf", 0.001f, 0.01f, 0.5f, 0.1f, true, 4,
                4800.0 * std::log (5001.0) / std::log (10001.0), 0.0f },
        Timing{ "ReleaseFromFull", 0.001f, 0.01f, 1.0f, 0.2f, true, 4, 9600.0, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (AmpEnvelope, SustainZeroStaysActiveAndSilentUntilReleased)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::ad] = 0.1f;
    e->params[param::as] = 0.0f;
    e->voiceOn (60, 1.0f);
    fixtures::advance (*e, 48000);

    const auto& v = e->voices[0];
    // A held key keeps its voice even at level zero, because raising the sustain knob could make
    // it audible again.
    EXPECT_TRUE (v.active);
    EXPECT_EQ (v.ampEnv.stage, 3);
    EXPECT_EQ (v.ampEnv.level, 0.0f);
    const auto out = fixtures::render (*e, 512);
    EXPECT_EQ (fixtures::peak (out.left), 0.0f);

    e->voiceOff (60);
    // Starting from zero, the first release step already passes below zero, so one sample is
    // enough to free the voice.
    fixtures::advance (*e, 1);
    EXPECT_FALSE (v.active);
}

TEST (AmpEnvelope, SustainKnobIsFollowedSmoothly)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::ad] = 0.01f;
    e->params[param::as] = 0.8f;
    e->voiceOn (60, 1.0f);
    fixtures::advance (*e, 4800);

    e->params[param::as] = 0.4f;
    fixtures::advance (*e, 1);
    const auto& env = e->voices[0].ampEnv;
    // One sample covers 0.002 of the remaining distance: from 0.8 toward 0.4 that gives 0.7992.
    EXPECT_NEAR (env.level, 0.8f - 0.4f * 0.002f, 1.0e-5f) << "no jump to the new level";
    fixtures::advance (*e, 9600);
    EXPECT_NEAR (env.level, 0.4f, 1.0e-3f);
}

TEST (FilterEnvelope, FollowsItsOwnFourKnobs)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    // The attack is 480 samples here but 48 for the amp envelope, so following the wrong knobs
    // would show in the stage checks.
    e->params[param::fa] = 0.01f;
    e->params[param::fd] = 0.01f;
    e->params[param::fs] = 0.25f;
    e->params[param::fr] = 0.05f;
    e->voiceOn (60, 1.0f);

    const auto& env = e->voices[0].filterEnv;
    // 479 samples and then 481 bracket the expected end of the attack, leaving a sample of
    // rounding on either side.
    fixtures::advance (*e, 479);
    EXPECT_EQ (env.stage, 1);
    fixtures::advance (*e, 2);
    EXPECT_EQ (env.stage, 2);
    fixtures::advance (*e, 4800);
    EXPECT_EQ (env.stage, 3);
    EXPECT_FLOAT_EQ (env.level, 0.25f);
    e->voiceOff (60);
    EXPECT_EQ (env.stage, 4);
}

struct VelocityCase
{
    const char* name;
    float ampVel, velocity;
    // The expected gain is 1 - ampVel * (1 - velocity). A response of 0.3 at velocity 0 gives 0.7,
    // so a silent key is still heard.
    double gain; // relative to full velocity
};

class AmpVelocity : public testing::TestWithParam<VelocityCase>
{
};

TEST_P (AmpVelocity, ScalesTheVoiceLinearly)
{
    const auto c = GetParam();
    // A new engine for each velocity keeps the two measurements independent.
    const auto level = [&] (float velocity)
    {
        auto e = fixtures::makeEngine();
        fixtures::makeSine (*e);
        e->params[param::avel] = c.ampVel;
        e->voiceOn (69, velocity);
        const auto out = fixtures::render (*e, 9600);
        // The last 4800 samples lie well past the attack and hold exactly 44 periods of 440 Hz,
        // the pitch of note 69.
        return fixtures::toneAmplitude (fixtures::tail (out.left, 4800), 440.0, 48000.0);
    };
    // Dividing by the level at full velocity cancels the oscillator level and any fixed gain in
    // the path.
    EXPECT_NEAR (level (c.velocity) / level (1.0f), c.gain, 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (
    AmpEnvelope,
    AmpVelocity,
    testing::Values (VelocityCase{ "FullResponseHalfVelocity", 1.0f, 0.5f, 0.5 },
                     VelocityCase{ "DefaultResponseSilentKey", 0.3f, 0.0f, 0.7 },
                     VelocityCase{ "NoResponse", 0.0f, 0.2f, 1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });
