// The global LFO, its fade-in per voice, and the wheels: rates, tempo sync, and vibrato and
// bend measured on the rendered pitch.

#include "EngineFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using namespace orvane;

namespace
{
// Must match the rate that makeEngine() uses by default, because the sample counts below are
// worked out from it: 12000 samples are a quarter of a second here.
constexpr double sampleRate = 48000.0;

struct RateCase
{
    const char* name;
    float sync, rateHz, bpm;
    double expectedHz;
};

class LfoRate : public testing::TestWithParam<RateCase>
{
};

TEST_P (LfoRate, FollowsTheKnobOrTheTempo)
{
    const auto c = GetParam();
    // A bare Engine will do, since lfoRateHz() is asked directly and nothing is rendered.
    Engine e;
    e.params[param::lsync] = c.sync;
    e.params[param::lrate] = c.rateHz;
    e.bpm = c.bpm;
    // The tolerance scales with the expected rate, so slow and fast rows are held to the same
    // relative precision.
    EXPECT_NEAR (e.lfoRateHz(), c.expectedHz, 1.0e-5 * c.expectedHz);
}

// Synced rates come from the beat: 120 bpm is 2 beats a second, so a whole note of 4 beats gives
// 0.5 Hz, a quarter triplet 2 * 3 / 2 = 3 Hz and a dotted eighth 2 / 0.75 = 2.667 Hz. The knob
// stays at 4 Hz in the synced rows, and none of them expects 4, so a rate taken from the knob by
// mistake fails.
INSTANTIATE_TEST_SUITE_P (Sync,
                          LfoRate,
                          testing::Values (RateCase{ "FreeIgnoresTempo", 0, 4.0f, 60.0f, 4.0 },
                                           RateCase{ "Whole", 1, 4.0f, 120.0f, 0.5 },
                                           RateCase{ "Quarter", 3, 4.0f, 120.0f, 2.0 },
                                           RateCase{ "Sixteenth", 5, 4.0f, 120.0f, 8.0 },
                                           RateCase{ "QuarterTriplet", 6, 4.0f, 120.0f, 3.0 },
                                           RateCase{ "DottedEighth", 8, 4.0f, 120.0f, 8.0 / 3.0 },
                                           RateCase{ "BeyondTheListActsAsDottedEighth", 12, 4.0f,
                                                     120.0f, 8.0 / 3.0 },
                                           RateCase{ "QuarterAt90", 3, 4.0f, 90.0f, 1.5 }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct ShapeCase
{
    const char* name;
    float shape;
    int samples; // at 1 Hz: 12000 is a quarter cycle
    float expected;
};

class LfoShape : public testing::TestWithParam<ShapeCase>
{
};

// The LFO starts at phase 0 when the engine is built and runs whether or not notes play.
TEST_P (LfoShape, HasTheRightValueAtAKnownPhase)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    e->params[param::lshape] = c.shape;
    e->params[param::lrate] = 1.0f;
    fixtures::advance (*e, c.samples, 1000);
    EXPECT_NEAR (e->lfoValue, c.expected, 1.0e-3f);
}

// With phase p the triangle is -1 + 4p up to the half cycle and the saw is 1 - 2p. One sample in,
// the triangle is at -1 + 4 / 48000, still within the tolerance of -1. The square rows stop 4000
// samples short of an edge, long after the rounding of the previous step has died away.
INSTANTIATE_TEST_SUITE_P (Shapes,
                          LfoShape,
                          testing::Values (ShapeCase{ "SineQuarter", 0.0f, 12000, 1.0f },
                                           ShapeCase{ "SineThreeQuarters", 0.0f, 36000, -1.0f },
                                           ShapeCase{ "TriangleStartsAtMinusOne", 1.0f, 1, -1.0f },
                                           ShapeCase{ "TriangleQuarter", 1.0f, 12000, 0.0f },
                                           ShapeCase{ "TriangleHalf", 1.0f, 24000, 1.0f },
                                           ShapeCase{ "SawFallsFromOne", 2.0f, 12000, 0.5f },
                                           ShapeCase{ "SawThreeQuarters", 2.0f, 36000, -0.5f },
                                           ShapeCase{ "SquareHigh", 3.0f, 20000, 1.0f },
                                           ShapeCase{ "SquareLow", 3.0f, 44000, -1.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Lfo, SquareStepIsRoundedOffOverAboutTwentySamples)
{
    auto e = fixtures::makeEngine();
    e->params[param::lshape] = 3.0f;
    e->params[param::lrate] = 1.0f;
    // Goes one sample at a time so that the loop ends on the very sample where the square flips; a
    // longer stride would miss the first steps of the rounding.
    while (e->lfoPhase < 0.5f)
        fixtures::advance (*e, 1);
    // Each sample covers 0.05 of the remaining distance to the new level: the first goes from 1 to
    // 0.9, the second to 0.9 - 0.05 * 1.9 = 0.805.
    EXPECT_NEAR (e->lfoValue, 1.0f - 2.0f * 0.05f, 1.0e-4f);
    fixtures::advance (*e, 1);
    EXPECT_NEAR (e->lfoValue, -1.0f + 2.0f * 0.95f * 0.95f, 1.0e-4f);
    fixtures::advance (*e, 100);
    // After 102 samples the remainder is 2 * 0.95^102, about 0.011, hence the wider tolerance.
    EXPECT_NEAR (e->lfoValue, -1.0f, 0.02f);
}

TEST (Lfo, SampleAndHoldTakesANewLevelEveryCycle)
{
    auto e = fixtures::makeEngine();
    e->params[param::lshape] = 4.0f;
    e->params[param::lrate] = 10.0f; // 4800 samples a cycle
    std::vector<float> levels;
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        fixtures::advance (*e, 4800, 480);
        // lfoHold is the level drawn for the cycle and lfoValue slides towards it, so the two
        // agree only once the step has been smoothed out.
        EXPECT_NEAR (e->lfoValue, e->lfoHold, 1.0e-4f) << "settled within the cycle";
        levels.push_back (e->lfoHold);
    }
    // Only neighbours have to differ; a level may come back later.
    for (size_t i = 1; i < levels.size(); ++i)
        EXPECT_NE (levels[i], levels[i - 1]);
    const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_GE (*lowest, -1.0f);
    EXPECT_LE (*highest, 1.0f);
}

TEST (Lfo, TempoChangeAltersTheRateAtTheNextBlockWithoutAPhaseJump)
{
    auto e = fixtures::makeEngine();
    e->params[param::lsync] = 3.0f; // 1/4
    fixtures::advance (*e, 4000);

    const float before = e->lfoPhase;
    fixtures::advance (*e, 480);
    // Two cycles a second for a quarter note relies on the engine's default tempo being 120 bpm.
    // The phase is only about 0.17 here and stays below 0.2 to the end of the test, so no wrap at
    // 1 disturbs the subtraction.
    EXPECT_NEAR (e->lfoPhase - before, 480.0 * 2.0 / sampleRate, 1.0e-5);

    e->bpm = 60.0f;
    const float atChange = e->lfoPhase;
    fixtures::advance (*e, 480);
    EXPECT_NEAR (e->lfoPhase - atChange, 480.0 * 1.0 / sampleRate, 1.0e-5);
}

TEST (Lfo, DelayFadesANewPolyNoteInLinearlyWhileOlderNotesKeepFullDepth)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::ldelay] = 2.0f;
    e->voiceOn (60, 1.0f);
    EXPECT_EQ (e->voices[0].lfoFade, 0.0f);
    // 2.5 seconds, past the 2 second delay, so the exact 1 below also shows that the fade stops
    // there.
    fixtures::advance (*e, 120000);
    EXPECT_EQ (e->voices[0].lfoFade, 1.0f);

    e->voiceOn (64, 1.0f);
    // The first note is still held, so the second one has to take another voice.
    const auto& fresh = e->voices[1];
    for (const double seconds : { 0.5, 1.0, 1.5 })
    {
        fixtures::advance (*e, 24000);
        EXPECT_NEAR (fresh.lfoFade, seconds / 2.0, 1.0e-3);
        EXPECT_EQ (e->voices[0].lfoFade, 1.0f);
    }
    // Brings the total to 96480 samples, 480 more than the 96000 of the delay, so the fade has
    // certainly reached its end.
    fixtures::advance (*e, 24480);
    EXPECT_EQ (fresh.lfoFade, 1.0f);
}

TEST (Lfo, MonoNoteOverAHeldOneKeepsTheRunningFade)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::vmode] = 1.0f;
    e->params[param::ldelay] = 2.0f;
    // Mono notes all play on this voice, so its fade can be followed from note to note.
    const auto& v = e->voices[0];

    e->voiceOn (60, 1.0f);
    fixtures::advance (*e, 48000);
    e->voiceOn (64, 1.0f); // legato playing: the vibrato keeps fading in
    EXPECT_NEAR (v.lfoFade, 0.5f, 1.0e-3f);

    // Both keys must be up before the next note; with 60 still held, 67 would count as legato and
    // keep the old fade.
    e->voiceOff (64);
    e->voiceOff (60);
    fixtures::advance (*e, 100);
    e->voiceOn (67, 1.0f); // detached: a fresh fade
    // Read with no rendering in between, so voiceOn itself has to reset the fade.
    EXPECT_EQ (v.lfoFade, 0.0f);
}

//==================================================================================================
struct VibratoCase
{
    const char* name;
    float lfoPitch, wheel;
    double depthSemitones;
};

class Vibrato : public testing::TestWithParam<VibratoCase>
{
};

// Depth is 2 * Pitch^2 + 0.6 * wheel semitones; the pitch track of a sine shows it directly.
TEST_P (Vibrato, RenderedPitchSwingsByTheDepth)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    e->params[param::lshape] = 0.0f;
    e->params[param::lrate] = 2.0f;
    e->params[param::lpitch] = c.lfoPitch;
    e->modWheel = c.wheel;
    e->voiceOn (69, 1.0f);

    // The last 48000 samples hold two whole cycles of the 2 Hz LFO, so both extremes of the swing
    // are in the track; the first 12000 leave time for the note to settle.
    const auto out = fixtures::render (*e, 60000);
    const auto track = fixtures::pitchTrack (fixtures::tail (out.left, 48000), sampleRate);
    const auto [lowest, highest] = std::minmax_element (track.begin(), track.end());
    EXPECT_NEAR (fixtures::semitones (*highest) - 69.0, c.depthSemitones,
                 0.01 + 0.01 * c.depthSemitones);
    // The downward swing is checked separately, so a vibrato that is lopsided or off centre fails
    // even when its total width is right.
    EXPECT_NEAR (69.0 - fixtures::semitones (*lowest), c.depthSemitones,
                 0.01 + 0.01 * c.depthSemitones);
}

// The knob is squared and the wheel is added on top: 2 * 0.5^2 + 0.6 * 1 = 1.1 semitones.
INSTANTIATE_TEST_SUITE_P (Depth,
                          Vibrato,
                          testing::Values (VibratoCase{ "ModWheelAlone", 0.0f, 1.0f, 0.6 },
                                           VibratoCase{ "PitchKnobFull", 1.0f, 0.0f, 2.0 },
                                           VibratoCase{ "PitchHalfAndWheel", 0.5f, 1.0f, 1.1 },
                                           VibratoCase{ "Nothing", 0.0f, 0.0f, 0.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct ShapeModCase
{
    const char* name;
    float knob, lfoShapeAmount;
    float lfoPhase;      // a slow square: +1 in its first half, -1 in its second
    float expectedShape; // pulse width 0.5 - 0.45 * shape
};

class ShapeModulation : public testing::TestWithParam<ShapeModCase>
{
};

// The Shape gains 0.45 * lpw with the LFO at +1 and nothing at -1. A pulse of width w has its
// second harmonic at cos (pi w) of the first.
TEST_P (ShapeModulation, WidensThePulseByTheLfo)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    auto& p = e->params;
    p[param::o1wave] = 1.0f; // PULSE
    p[param::o1shape] = c.knob;
    p[param::lshape] = 3.0f;
    p[param::lrate] = 0.05f; // stays in its half for the whole render
    p[param::lpw] = c.lfoShapeAmount;
    // Sets the half cycle directly. At 0.05 Hz the render covers only 0.03 of a cycle, so a start
    // at 0 ends at 0.03 and one at 0.55 ends at 0.58, both clear of an edge.
    e->lfoPhase = c.lfoPhase;
    e->voiceOn (45, 1.0f);
    const auto out = fixtures::render (*e, 28800);
    const auto x = fixtures::tail (out.left, 19200);

    // More shape means a narrower pulse: 0.45 gives a width of 0.2975 and a harmonic ratio of cos
    // (0.935), about 0.594, while shape 0 gives a square with no second harmonic.
    const double width = 0.5 - 0.45 * c.expectedShape;
    const double ratio = fixtures::toneAmplitude (x, 220.0, sampleRate)
                         / fixtures::toneAmplitude (x, 110.0, sampleRate);
    EXPECT_NEAR (ratio, std::abs (std::cos (std::numbers::pi * width)), 0.005);
}

// The sum of knob and LFO is limited to 1: 0.8 + 0.45 would be 1.25, and the narrowest pulse stays
// at a width of 0.05.
INSTANTIATE_TEST_SUITE_P (
    Lfo,
    ShapeModulation,
    testing::Values (ShapeModCase{ "NoModulationIsASquare", 0.0f, 0.0f, 0.0f, 0.0f },
                     ShapeModCase{ "FullAmountAddsPoint45", 0.0f, 1.0f, 0.0f, 0.45f },
                     ShapeModCase{ "HalfAmount", 0.0f, 0.5f, 0.0f, 0.225f },
                     ShapeModCase{ "OnTopOfTheKnob", 0.3f, 1.0f, 0.0f, 0.75f },
                     ShapeModCase{ "LfoAtMinusOneLeavesTheKnob", 0.3f, 1.0f, 0.55f, 0.3f },
                     ShapeModCase{ "ClampedAtOne", 0.8f, 1.0f, 0.0f, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

struct BendCase
{
    const char* name;
    float range, wheel;
    double semitones;
};

class PitchBend : public testing::TestWithParam<BendCase>
{
};

TEST_P (PitchBend, RangeIsRoundedToWholeSemitones)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    e->params[param::bend] = c.range;
    e->pitchBend = c.wheel;
    e->voiceOn (69, 1.0f);

    const auto out = fixtures::render (*e, 24000);
    // After half a second the smoother has long settled, so the bend can be compared almost
    // exactly; the rendered pitch then confirms that the oscillator follows it.
    EXPECT_NEAR (e->smoothed.bend, c.semitones, 1.0e-5);
    EXPECT_NEAR (
        fixtures::semitones (fixtures::pitchHz (fixtures::tail (out.left, 19200), sampleRate)),
        69.0 + c.semitones, 0.003);
}

// A 14-bit MIDI wheel reaches 8191 steps above its centre but 8192 below, so the top falls just
// short of the full range while the bottom reaches exactly -1. A range of 0.4 rounds to 0 and
// switches the bend off.
INSTANTIATE_TEST_SUITE_P (Range,
                          PitchBend,
                          testing::Values (BendCase{ "TwoAtTheTop", 2.0f, 8191.0f / 8192.0f,
                                                     2.0 * 8191.0 / 8192.0 },
                                           BendCase{ "TwoAndAHalfActsAsThree", 2.5f,
                                                     8191.0f / 8192.0f, 3.0 * 8191.0 / 8192.0 },
                                           BendCase{ "TwelveFullyDown", 12.0f, -1.0f, -12.0 },
                                           BendCase{ "BelowHalfIsNoBend", 0.4f, -1.0f, 0.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchBend, GlidesToTheWheelWithTheFourMillisecondSmoother)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    // Runs the engine with the wheel at rest first, so that the glide starts from a bend of 0.
    fixtures::advance (*e, 64);
    e->pitchBend = 1.0f; // range 2
    fixtures::advance (*e, 192);
    // 192 samples are 4 ms, one time constant, after which 1 - 1/e or 63% of the way is covered:
    // about 1.264 of 2 semitones.
    EXPECT_NEAR (e->smoothed.bend, 2.0 * (1.0 - std::exp (-1.0)), 0.01);
}

} // namespace
