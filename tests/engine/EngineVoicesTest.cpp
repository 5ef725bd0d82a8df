// Note logic of the voice pool: allocation, stealing, the MONO/LEGATO key stack, glide, the
// sustain pedal, mode changes and the guard against a blown-up voice.

#include "EngineFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace orvane;
using fixtures::advance;

namespace
{
// Plays notes into a real engine, steps it with process and then reads the voice structs directly,
// so the note logic is judged by stage, pitch and gate, and in a few tests by the audio too.
// dryEngine supplies an engine without effects in a chosen voice mode; voiceOf and countActive
// turn the pool into a slot number and a total. Slot numbers matter, because notes fill an empty
// pool from slot 0 upwards. Envelope stages read 0 idle, 1 attack, 2 decay, 3 sustain and 4
// release.
int countActive (const Engine& e)
{
    int n = 0;
    for (const auto& v : e.voices)
        n += v.active ? 1 : 0;
    return n;
}

// Slot of the first active voice with this note, or -1. A finished voice that last played the note
// does not count, but one still fading in its release does.
int voiceOf (const Engine& e, int note)
{
    for (int i = 0; i < Engine::numVoices; ++i)
        if (e.voices[i].active && e.voices[i].note == note)
            return i;
    return -1;
}

/** What the processor does when the pedal comes up. */
void pedalUp (Engine& e)
{
    e.sustain = false;
    for (auto& v : e.voices)
    {
        // Voices whose keys are still down are not marked sustained and must keep sounding.
        if (! v.sustained)
            continue;
        v.sustained = false;
        // The two envelopes have their own times, so each is tested separately: one already at
        // stage 0 has finished and must not be sent back into release.
        for (auto* env : { &v.ampEnv, &v.filterEnv })
            if (env->stage != 0)
                env->stage = 4;
    }
}

// voiceMode is 0 for poly, 1 for mono and 2 for legato. makeDry overwrites attack, sustain and
// other parameters, so a test must set its own values after this call.
std::unique_ptr<Engine> dryEngine (int voiceMode = 0)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::vmode] = (float) voiceMode;
    return e;
}
} // namespace

TEST (VoicePool, ThirteenthPolyNoteStealsTheOldestStart)
{
    auto e = dryEngine();
    for (int i = 0; i < 12; ++i)
    {
        // Notes 48 to 59 land in voices 0 to 11. The 64 samples after each one give every voice a
        // different start time, so the oldest is unambiguous.
        e->voiceOn (48 + i, 0.8f);
        advance (*e, 64);
    }
    ASSERT_EQ (countActive (*e), 12);

    e->voiceOn (72, 0.8f);
    EXPECT_EQ (voiceOf (*e, 72), 0);
    EXPECT_EQ (voiceOf (*e, 48), -1);
    e->voiceOn (73, 0.8f);
    EXPECT_EQ (voiceOf (*e, 73), 1) << "voice 1 now holds the oldest start";
}

TEST (VoicePool, QuietestReleasedVoiceIsTakenBeforeAnyHeldOne)
{
    auto e = dryEngine();
    // A release of one second keeps both released voices sounding until the steal; with a short
    // one they would be idle and nothing would have to be stolen.
    e->params[param::ar] = 1.0f;
    for (int i = 0; i < 12; ++i)
        e->voiceOn (48 + i, 0.8f);
    advance (*e, 256);

    e->voiceOff (48 + 7); // released first, so further down its release by now
    // Voice 7 gets 4800 samples (0.1 s) of release before voice 3 starts its own, which then runs
    // for only 48 (1 ms).
    advance (*e, 4800);
    e->voiceOff (48 + 3);
    advance (*e, 48);
    ASSERT_LT (e->voices[7].ampEnv.level, e->voices[3].ampEnv.level);

    e->voiceOn (80, 0.8f);
    EXPECT_EQ (voiceOf (*e, 80), 7);
    e->voiceOn (81, 0.8f);
    EXPECT_EQ (voiceOf (*e, 81), 3);
    e->voiceOn (82, 0.8f);
    EXPECT_EQ (voiceOf (*e, 82), 0) << "no released voice left: the oldest start goes";
}

TEST (VoicePool, RestrikeReusesTheVoiceAndRestartsFromItsLevel)
{
    auto e = dryEngine();
    e->params[param::ar] = 1.0f;
    // A slow attack makes the restart visible: 50 ms is 2400 samples, so one sample can raise the
    // level by far less than the 0.01 allowed below. An instant attack would hide a jump.
    e->params[param::aa] = 0.05f;
    e->voiceOn (60, 0.8f);
    e->voiceOn (64, 0.8f);
    advance (*e, 4800);
    e->voiceOff (60);
    advance (*e, 2400);

    const float before = e->voices[0].ampEnv.level;
    ASSERT_GT (before, 0.1f);
    e->voiceOn (60, 0.8f); // voice 2 is idle, yet voice 0 keeps its note
    EXPECT_EQ (voiceOf (*e, 60), 0);
    EXPECT_EQ (countActive (*e), 2);
    EXPECT_EQ (e->voices[0].ampEnv.stage, 1);
    advance (*e, 1);
    EXPECT_GE (e->voices[0].ampEnv.level, before);
    EXPECT_LT (e->voices[0].ampEnv.level, before + 0.01f)
        << "the attack continues, it does not jump";

    e->voiceOn (64, 0.8f); // still held
    EXPECT_EQ (voiceOf (*e, 64), 1);
    EXPECT_EQ (countActive (*e), 2);
}

struct StackCase
{
    const char* name;
    int voiceMode;
    bool retriggersOnReturn;
};

class KeyStack : public testing::TestWithParam<StackCase>
{
};

TEST_P (KeyStack, ReleasingTheTopKeyReturnsToTheOneBelow)
{
    const auto c = GetParam();
    auto e = dryEngine (c.voiceMode);
    // The decay lasts 480 samples, so after 4800 the envelope rests in sustain. Only from there
    // can a retrigger (stage 1) be told from an envelope left alone (stage 3).
    e->params[param::ad] = 0.01f;
    e->params[param::as] = 0.5f;

    e->voiceOn (60, 0.8f);
    advance (*e, 4800);
    e->voiceOn (64, 0.8f);
    advance (*e, 4800);
    ASSERT_EQ (e->voices[0].ampEnv.stage, 3);

    e->voiceOff (64);
    const auto& v = e->voices[0];
    EXPECT_EQ (v.note, 60);
    EXPECT_FLOAT_EQ (v.pitch, 60.0f);
    EXPECT_TRUE (v.gate);
    EXPECT_EQ (v.ampEnv.stage, c.retriggersOnReturn ? 1 : 3);
    EXPECT_EQ (e->lastNote, 60);
    advance (*e, 480);
    EXPECT_EQ (countActive (*e), 1);

    // Letting go of a key that is not sounding changes nothing.
    e->voiceOn (67, 0.8f);
    // This must also take 60 off the key stack. If it stayed there, releasing 67 would return to
    // 60 and the gate would remain open.
    e->voiceOff (60);
    EXPECT_EQ (v.note, 67);
    EXPECT_TRUE (v.gate);
    e->voiceOff (67);
    EXPECT_FALSE (v.gate);
    EXPECT_EQ (v.ampEnv.stage, 4);
}

TEST_P (KeyStack, OnlyVoiceZeroEverSounds)
{
    auto e = dryEngine (GetParam().voiceMode);
    for (int n : { 60, 64, 67, 71 })
    {
        e->voiceOn (n, 0.8f);
        advance (*e, 100);
    }
    EXPECT_EQ (countActive (*e), 1);
    EXPECT_EQ (e->voices[0].note, 71);
}

INSTANTIATE_TEST_SUITE_P (Modes,
                          KeyStack,
                          testing::Values (StackCase{ "Mono", 1, true },
                                           StackCase{ "Legato", 2, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct GlideCase
{
    const char* name;
    int voiceMode;
    int gapSamples; // -1: the second key comes while the first is held; else this long after
    bool glides;
};

class GlideStart : public testing::TestWithParam<GlideCase>
{
};

TEST_P (GlideStart, SecondNoteStartsWhereItShould)
{
    const auto c = GetParam();
    auto e = dryEngine (c.voiceMode);
    e->params[param::glide] = 0.1f;
    // The release takes at most 480 samples. A gap of 100 therefore finds the first voice still
    // fading, and one of 48000 finds silence.
    e->params[param::ar] = 0.01f;

    e->voiceOn (60, 0.8f);
    advance (*e, 9600); // the first note has reached its pitch
    if (c.gapSamples >= 0)
    {
        e->voiceOff (60);
        advance (*e, c.gapSamples);
    }
    e->voiceOn (67, 0.8f);

    // In poly mode the second note may sit in another voice than the first, so the slot is looked
    // up rather than assumed to be 0.
    const int index = voiceOf (*e, 67);
    ASSERT_GE (index, 0);
    const auto& v = e->voices[index];
    EXPECT_FLOAT_EQ (v.targetPitch, 67.0f);
    // Read before any rendering, so this is the starting pitch itself: 60 when gliding from the
    // previous note, 67 when the note jumps.
    EXPECT_NEAR (v.pitch, c.glides ? 60.0f : 67.0f, 1.0e-4f);

    // Constant-time glide: one time constant (0.1 s) covers 1 - 1/e of the interval.
    advance (*e, 4800);
    // For the step from 60 to 67 that leaves 7/e, about 2.58 semitones, so the pitch should read
    // about 64.42.
    if (c.glides)
        EXPECT_NEAR (v.pitch, 67.0f - 7.0f * std::exp (-1.0f), 0.01f);
    else
        EXPECT_FLOAT_EQ (v.pitch, 67.0f);
}

INSTANTIATE_TEST_SUITE_P (Modes,
                          GlideStart,
                          testing::Values (GlideCase{ "PolyOverlapping", 0, -1, true },
                                           GlideCase{ "PolyIdleVoiceFromLastNote", 0, 100, true },
                                           GlideCase{ "MonoWhileReleasing", 1, 100, true },
                                           GlideCase{ "MonoFromSilenceJumps", 1, 48000, false },
                                           GlideCase{ "LegatoOverlapping", 2, -1, true },
                                           GlideCase{ "LegatoDetachedJumps", 2, 100, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (VoicePool, WithoutGlideEveryNoteStartsAtItsOwnPitch)
{
    auto e = dryEngine();
    e->voiceOn (60, 0.8f);
    advance (*e, 100);
    e->voiceOn (67, 0.8f);
    EXPECT_FLOAT_EQ (e->voices[1].pitch, 67.0f);
}

// The second key is struck at full velocity while the first is held at 0.5. Taking over the new
// velocity would change the level in the middle of an unbroken phrase.
TEST (VoicePool, LegatoOverAHeldNoteKeepsEnvelopesAndVelocity)
{
    auto e = dryEngine (2);
    e->voiceOn (60, 0.5f);
    advance (*e, 4800);
    const int stage = e->voices[0].ampEnv.stage;
    e->voiceOn (64, 1.0f);
    EXPECT_EQ (e->voices[0].ampEnv.stage, stage);
    EXPECT_FLOAT_EQ (e->voices[0].velocity, 0.5f);
}

TEST (VoicePool, SustainPedalHoldsReleasedNotesUntilItComesUp)
{
    auto e = dryEngine();
    e->params[param::as] = 0.7f;
    e->params[param::ar] = 0.05f;
    e->sustain = true;
    e->voiceOn (60, 0.8f);
    advance (*e, 4800);
    e->voiceOff (60);

    const auto& v = e->voices[0];
    // The gate closes with the key even though the note sounds on; the sustained flag is what
    // keeps the envelope out of release.
    EXPECT_FALSE (v.gate);
    EXPECT_TRUE (v.sustained);
    advance (*e, 24000);
    EXPECT_EQ (v.ampEnv.stage, 3);
    EXPECT_NEAR (v.ampEnv.level, 0.7f, 1.0e-3f);

    pedalUp (*e);
    EXPECT_EQ (v.ampEnv.stage, 4);
    // Twice the release time of 2400 samples, so the voice must have gone idle.
    advance (*e, 4800);
    EXPECT_FALSE (v.active);

    // All notes off lets go of the pedal too.
    e->sustain = true;
    e->voiceOn (62, 0.8f);
    e->releaseVoices (false);
    EXPECT_FALSE (e->sustain);
    EXPECT_EQ (e->voices[0].ampEnv.stage, 4);
    EXPECT_TRUE (e->voices[0].active) << "a soft release fades out";
}

TEST (VoicePool, ModeChangeWaitsForTheNextNoteThenCutsEverything)
{
    auto e = dryEngine();
    e->voiceOn (60, 0.8f);
    e->voiceOn (64, 0.8f);
    advance (*e, 480);

    // The parameter is only a request; e->mode holds the mode in force and changes at the next
    // voiceOn. Rendering alone must not cut the held chord.
    e->params[param::vmode] = 1.0f;
    advance (*e, 480);
    EXPECT_EQ (countActive (*e), 2);
    EXPECT_EQ (e->mode, 0);

    e->voiceOn (67, 0.8f);
    EXPECT_EQ (e->mode, 1);
    EXPECT_EQ (countActive (*e), 1);
    EXPECT_EQ (e->voices[0].note, 67);
    // Exactly zero, with no rendering since the note: the old voice was cut, not released.
    EXPECT_EQ (e->voices[1].ampEnv.level, 0.0f);
}

TEST (VoicePool, ANonFiniteVoiceSilencesTheEngineForThatSampleOnly)
{
    // Two voices take the vector render, one its own; a call of one sample or of many.
    for (const int numVoices : { 2, 1 })
        for (const int callSize : { 1, 64 })
        {
            SCOPED_TRACE (std::to_string (numVoices) + " voices, calls of "
                          + std::to_string (callSize));
            auto e = dryEngine();
            e->voiceOn (60, 0.8f);
            if (numVoices == 2)
                e->voiceOn (64, 0.8f);
            advance (*e, 480);

            // The last started voice gets the bad filter state. With two voices the healthy voice
            // 0 is dropped as well, which the count of zero below confirms.
            e->voices[numVoices - 1].svf[0][0] = std::numeric_limits<float>::infinity();
            // Filled with 1 so that a sample the engine failed to write cannot pass for silence.
            std::vector<float> left ((size_t) callSize, 1.0f), right ((size_t) callSize, 1.0f);
            e->process (left.data(), right.data(), callSize);
            for (int i = 0; i < callSize; ++i)
            {
                EXPECT_EQ (left[(size_t) i], 0.0f) << "sample " << i;
                EXPECT_EQ (right[(size_t) i], 0.0f) << "sample " << i;
            }
            EXPECT_EQ (countActive (*e), 0);

            // The infinity must not survive in the voice slot or further along the signal path, so
            // a new note has to sound normally.
            e->voiceOn (67, 0.8f);
            const auto out = fixtures::render (*e, 4800);
            EXPECT_TRUE (fixtures::allFinite (out.left));
            EXPECT_GT (fixtures::levelDb (fixtures::tail (out.left, 2400)), -30.0f);
            EXPECT_EQ (countActive (*e), 1);
        }
}

TEST (VoicePool, ZeroLengthCallRefreshesCoefficientsAndWritesNothing)
{
    auto e = dryEngine();
    e->meter = 0.5f;
    e->params[param::aa] = 0.5f;
    e->params[param::as] = 0.25f;
    e->params[param::fr] = 2.0f;

    float left = 7.0f, right = 7.0f;
    e->process (&left, &right, 0);
    EXPECT_EQ (left, 7.0f);
    EXPECT_EQ (right, 7.0f);
    // The meter falls by a tenth even on a call without samples.
    EXPECT_FLOAT_EQ (e->meter, 0.45f);
    // No note was played, so idle voices must receive the new envelope settings too.
    for (const auto& v : e->voices)
    {
        EXPECT_EQ (v.ampEnv.attackTime, 0.5f);
        EXPECT_EQ (v.ampEnv.sustain, 0.25f);
        EXPECT_EQ (v.filterEnv.releaseTime, 2.0f);
    }
}

TEST (VoicePool, GarbageParametersNeitherCrashNorLeaveItStuck)
{
    const float garbage[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0e30f,
                              -1.0e30f,
                              1000.0f,
                              -1000.0f };
    auto e = fixtures::makeEngine();
    // The same engine takes all the values in turn, so damage left by one would carry into the
    // next.
    for (const float g : garbage)
    {
        for (auto& p : e->params)
            p = g;
        e->bpm = g;
        e->pitchBend = g;
        e->modWheel = g;
        // Garbage may switch the arpeggiator on, so it is given notes to play.
        e->arpNotes = { 60, 64 };
        e->voiceOn (60, g);
        // 200 and -5 lie outside the MIDI range of 0 to 127.
        e->voiceOn (200, 0.5f);
        e->voiceOn (-5, 0.5f);
        const auto out = fixtures::render (*e, 2048, 333);
        EXPECT_TRUE (fixtures::allFinite (out.left)) << g;
        EXPECT_TRUE (fixtures::allFinite (out.right)) << g;
        // peak skips NaN, because std::max keeps its first argument when the comparison is false.
        // The allFinite checks above are needed for this limit to mean anything.
        EXPECT_LE (fixtures::peak (out.left), 1.0f) << g;
        e->voiceOff (60);
    }

    // Sane values again: the engine plays as if nothing had happened.
    auto fresh = Engine();
    std::copy (std::begin (fresh.params), std::end (fresh.params), std::begin (e->params));
    e->bpm = 120.0f;
    e->pitchBend = 0.0f;
    e->modWheel = 0.0f;
    e->arpNotes.clear();
    e->releaseVoices (true);
    e->voiceOn (60, 0.8f);
    const auto out = fixtures::render (*e, 9600);
    EXPECT_TRUE (fixtures::allFinite (out.left));
    EXPECT_GT (fixtures::levelDb (fixtures::tail (out.left, 4800)), -40.0f);
}
