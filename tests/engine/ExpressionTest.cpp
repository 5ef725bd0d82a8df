#include "EngineFixtures.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

/*  MPE expression in the engine: a voice on a member channel follows that channel's bend and
    cutoff offset, smoothed at the wheel's 4 ms, and a new note starts from its channel's values. */

namespace
{
/** Six voices (or fewer) on as many channels with expression moving between calls, the filter
    resonant and tracking so the cutoff offset is heard, rendered by the fast or the plain form. */
fixtures::Stereo perform (bool plain, int numVoices = 6, bool rendersLoneVoiceAlone = true)
{
    auto e = fixtures::makeEngine();
    e->rendersLoneVoiceAlone = rendersLoneVoiceAlone;
    e->rendersAlikeSidesOnce = rendersLoneVoiceAlone; // the reference: vectors, both sides
    auto& p = e->params;
    p[orvane::param::reso] = 0.6f;
    p[orvane::param::cutoff] = 600.0f;
    p[orvane::param::unison] = 2.0f;
    for (int i = 0; i < numVoices; ++i)
        e->keyOn (48 + 5 * i, 0.8f, 1 + i);

    fixtures::Stereo out{ std::vector<float> (48000), std::vector<float> (48000) };
    for (int pos = 0, call = 0; pos < 48000; pos += 300, ++call)
    {
        for (int c = 1; c <= 6; ++c)
        {
            auto& x = e->channelExpression[c];
            x.bendSemitones = 3.0f * std::sin (0.05f * (float) (call * c));
            x.pressure = 0.5f + 0.5f * std::sin (0.03f * (float) (call + c));
            x.slide = std::cos (0.02f * (float) (call * c));
        }
        if (call == 80)
            e->keyOff (53, 2);
        if (plain)
            e->processPlain (out.left.data() + pos, out.right.data() + pos, 300);
        else
            e->process (out.left.data() + pos, out.right.data() + pos, 300);
    }
    return out;
}
} // namespace

TEST (Expression, TheFastRenderAgreesWithThePlainOne)
{
    const auto fast = perform (false);
    const auto plain = perform (true);
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < plain.left.size(); ++i)
    {
        error += std::pow ((double) fast.left[i] - plain.left[i], 2.0)
                 + std::pow ((double) fast.right[i] - plain.right[i], 2.0);
        signal += std::pow ((double) plain.left[i], 2.0) + std::pow ((double) plain.right[i], 2.0);
    }
    ASSERT_GT (signal, 0.0);
    const double residualDb = 10.0 * std::log10 (error / signal + 1.0e-40);
    std::printf ("    residual %.1f dB\n", residualDb);
    EXPECT_LT (residualDb, -100.0);
}

TEST (Expression, ANewNoteStartsFromItsChannelAndTheVoiceForgetsTheOldOne)
{
    auto e = fixtures::makeEngine();
    e->channelExpression[1] = { -12.0f, 1.0f, 0.0f };
    e->channelExpression[2] = { 0.5f, 0.0f, -1.0f };
    for (int note = 60; note < 72; ++note)
        e->voiceOn (note, 1.0f, 1);
    EXPECT_EQ (e->voices[0].expressionBend, -12.0f);
    EXPECT_EQ (e->voices[0].expressionOctaves, 2.0f); // 24 semitones of pressure

    // Every voice released; a note on another channel steals one and takes that channel's
    // values at once.
    for (int note = 60; note < 72; ++note)
        e->voiceOff (note, 1);
    fixtures::advance (*e, 480);
    e->voiceOn (80, 1.0f, 2);
    orvane::Voice* stolen = nullptr;
    for (auto& v : e->voices)
        if (v.note == 80)
            stolen = &v;
    ASSERT_NE (stolen, nullptr);
    auto& v = *stolen;
    EXPECT_EQ (v.channel, 2);
    EXPECT_EQ (v.expressionBend, 0.5f);
    EXPECT_EQ (v.expressionOctaves, -2.0f);

    // A channel's change is approached at the 4 ms of the wheel: 1 - 1/e of the way after 4 ms.
    e->channelExpression[2].bendSemitones = 1.5f;
    fixtures::advance (*e, 192);
    EXPECT_NEAR (v.expressionBend, 1.5f - 1.0f / std::numbers::e_v<float>, 0.01f);

    // A note without a channel carries no expression, even on a voice that had some.
    e->releaseVoices (true);
    e->voiceOn (60, 1.0f);
    EXPECT_EQ (e->voices[0].channel, -1);
    EXPECT_EQ (e->voices[0].expressionBend, 0.0f);
    EXPECT_EQ (e->voices[0].expressionOctaves, 0.0f);
}

// One voice is rendered on its own rather than as a lane; its expression must take it the same way.
TEST (Expression, ALoneVoiceRendersTheBitsOfItsLane)
{
    const auto alone = perform (false, 1, true);
    const auto lane = perform (false, 1, false);
    ASSERT_GT (fixtures::levelDb (lane.left), -60.0f);
    const size_t bytes = lane.left.size() * sizeof (float);
    EXPECT_EQ (std::memcmp (alone.left.data(), lane.left.data(), bytes), 0);
    EXPECT_EQ (std::memcmp (alone.right.data(), lane.right.data(), bytes), 0);
}
