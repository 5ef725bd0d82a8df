// The voice filter heard through the real engine: a pure sine from oscillator 1 goes through
// drive and filter, and its level at the output is compared with the analog prototype that the
// trapezoidal state-variable filter reproduces once its cutoff is pre-warped.

#include "EngineFixtures.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

using namespace orvane;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr double pi = std::numbers::pi;

using Setup = std::function<void (Engine&)>;

/** Amplitude of the tone at hz at the output (left), after a steady state is reached. */
double toneAtOutput (const Setup& setup, int note = 69, double hz = 440.0, float velocity = 1.0f)
{
    auto e = fixtures::makeEngine (sampleRate);
    fixtures::makeSine (*e);
    e->params[param::volume] = -30.0f; // keeps the output clipper out of the measurement
    setup (*e);
    e->voiceOn (note, velocity);
    const auto out = fixtures::render (*e, 28800);
    return fixtures::toneAmplitude (fixtures::tail (out.left, 19200), hz, sampleRate);
}

enum Type
{
    lp24,
    lp12,
    bp,
    hp
};

/** |H| of the analog two-pole outputs at normalised frequency w = f / fc, damping k. */
double lowpass (double w, double k)
{
    return 1.0 / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + k * k * w * w);
}

/** w for the bilinear transform pre-warped at the cutoff. */
double warped (double hz, double cutoffHz)
{
    return std::tan (pi * hz / sampleRate) / std::tan (pi * cutoffHz / sampleRate);
}

double expectedGain (Type type, double reso, double w)
{
    const double k1 = 2.0 - 1.96 * reso, k2 = 2.0 - 1.2 * reso;
    switch (type)
    {
    case lp24:
        return lowpass (w, k1) * lowpass (w, k2);
    case lp12:
        return lowpass (w, k1);
    case bp:
        return (0.5 * k1 + 0.5) * w * lowpass (w, k1);
    case hp:
        return w * w * lowpass (w, k1);
    }
    return 0.0;
}

struct Response
{
    const char* name;
    Type type;
    float reso;
    float cutoffHz;
};

class FilterResponse : public testing::TestWithParam<Response>
{
};

TEST_P (FilterResponse, MatchesThePrewarpedAnalogFilter)
{
    const auto c = GetParam();
    const auto reference = toneAtOutput ([] (Engine&) {}); // LP12 at 20 kHz
    const auto measured = toneAtOutput (
        [&] (Engine& e)
        {
            e.params[param::ftype] = (float) c.type;
            e.params[param::reso] = c.reso;
            e.params[param::cutoff] = c.cutoffHz;
        });

    const double expected = expectedGain (c.type, c.reso, warped (440.0, c.cutoffHz))
                            / expectedGain (lp12, 0.0, warped (440.0, 20000.0));
    EXPECT_NEAR (fixtures::toDb (measured / reference), fixtures::toDb (expected), 0.1);
}

INSTANTIATE_TEST_SUITE_P (
    Types,
    FilterResponse,
    testing::Values (Response{ "Lp12OctaveAboveCutoff", lp12, 0.0f, 220.0f },
                     Response{ "Lp12TwoOctavesAbove", lp12, 0.0f, 110.0f },
                     Response{ "Lp24OctaveAboveCutoff", lp24, 0.0f, 220.0f },
                     Response{ "Lp24TwoOctavesAbove", lp24, 0.0f, 110.0f },
                     Response{ "BandPassAtCentre", bp, 0.0f, 440.0f },
                     Response{ "BandPassTwoOctavesAbove", bp, 0.0f, 110.0f },
                     Response{ "BandPassTwoOctavesBelow", bp, 0.0f, 1760.0f },
                     Response{ "HighPassTwoOctavesAbove", hp, 0.0f, 110.0f },
                     Response{ "HighPassTwoOctavesBelow", hp, 0.0f, 1760.0f },
                     Response{ "Lp12FullResonancePeak", lp12, 1.0f, 440.0f },
                     Response{ "Lp24FullResonancePeak", lp24, 1.0f, 440.0f },
                     Response{ "BandPassFullResonancePeak", bp, 1.0f, 440.0f },
                     Response{ "HighPassHalfResonanceAtCutoff", hp, 0.5f, 440.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (FilterResponse, Lp24IsTwiceAsSteepAsLp12)
{
    const auto at = [] (Type type, float cutoff)
    {
        return toneAtOutput (
            [=] (Engine& e)
            {
                e.params[param::ftype] = (float) type;
                e.params[param::cutoff] = cutoff;
            });
    };
    const double lp12Octave = fixtures::toDb (at (lp12, 110.0f) / at (lp12, 220.0f));
    const double lp24Octave = fixtures::toDb (at (lp24, 110.0f) / at (lp24, 220.0f));
    EXPECT_LT (lp12Octave, -10.0);
    EXPECT_NEAR (lp24Octave, 2.0 * lp12Octave, 0.1);
}

//==================================================================================================
struct CutoffCase
{
    const char* name;
    int note;
    float octaveChoice; // oscillator 1 octave, to put the test tone near the cutoff
    float cutoffHz, key, env, velocityAmount, velocity;
    double expectedHz;
    float bendSemitones = 0.0f; // moves the tone, not the cutoff
};

class CutoffLaw : public testing::TestWithParam<CutoffCase>
{
};

// With damping 2 the high-pass over the low-pass of the same input is w^2 exactly, so the two
// renders reveal the cutoff the voice actually used.
TEST_P (CutoffLaw, VoiceFiltersAtTheExpectedFrequency)
{
    const auto c = GetParam();
    const double toneHz =
        440.0 * std::exp2 ((c.note - 69 + c.bendSemitones) / 12.0 + (c.octaveChoice - 2.0));
    const auto withType = [&] (Type type)
    {
        return toneAtOutput (
            [&] (Engine& e)
            {
                auto& p = e.params;
                p[param::o1oct] = c.octaveChoice;
                p[param::ftype] = (float) type;
                p[param::cutoff] = c.cutoffHz;
                p[param::fkey] = c.key;
                p[param::fenv] = c.env;
                p[param::fvel] = c.velocityAmount;
                p[param::fa] = 0.001f;
                p[param::fs] = 1.0f;
                p[param::bend] = 12.0f;
                e.pitchBend = c.bendSemitones / 12.0f;
            },
            c.note, toneHz, c.velocity);
    };

    const double w = std::sqrt (withType (hp) / withType (lp12));
    const double measuredHz = sampleRate / pi * std::atan (std::tan (pi * toneHz / sampleRate) / w);
    EXPECT_NEAR (measuredHz, c.expectedHz, 0.005 * c.expectedHz);
}

INSTANTIATE_TEST_SUITE_P (
    Sources,
    CutoffLaw,
    testing::Values (
        CutoffCase{ "KeyTrackingOctaveUp", 72, 3.0f, 1000.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2000.0 },
        CutoffCase{ "KeyTrackingOctaveDown", 48, 3.0f, 1000.0f, 1.0f, 0.0f, 0.0f, 1.0f, 500.0 },
        CutoffCase{ "HalfKeyTracking", 84, 2.0f, 1000.0f, 0.5f, 0.0f, 0.0f, 1.0f, 2000.0 },
        CutoffCase{ "EnvelopeQuarterOpens", 60, 3.0f, 1000.0f, 0.0f, 0.25f, 0.0f, 1.0f,
                    1000.0 * std::exp2 (1.75) },
        CutoffCase{ "EnvelopeFullyClosedStopsAt16Hz", 60, 0.0f, 1000.0f, 0.0f, -1.0f, 0.0f, 1.0f,
                    16.0 },
        CutoffCase{ "HardestVelocityOpens", 60, 3.0f, 1000.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                    1000.0 * std::exp2 (0.9) },
        CutoffCase{ "SoftestVelocityCloses", 60, 2.0f, 1000.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                    1000.0 * std::exp2 (-2.1) },
        CutoffCase{ "KeyTrackingIgnoresTheBend", 60, 3.0f, 1000.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1000.0,
                    -12.0f },
        CutoffCase{ "TopLimit", 96, 2.0f, 20000.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.45 * sampleRate }),
    [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================
TEST (FilterDrive, FullDriveGainsSmallSignalsAndLimitsTheFilterInputToPointEight)
{
    // Small signals: pre-gain 6 times post-gain 0.4.
    const auto small = [] (float drive)
    {
        return toneAtOutput (
            [=] (Engine& e)
            {
                e.params[param::o1level] = 0.002f;
                e.params[param::fdrive] = drive;
            });
    };
    EXPECT_NEAR (small (1.0f) / small (0.0f), 6.0 * 0.4, 0.005);

    // A full-scale square from the sub reaches softClip (3) = 1 and leaves the drive at 0.8.
    auto e = fixtures::makeEngine (sampleRate);
    fixtures::makeSine (*e, 0.0f);
    auto& p = e->params;
    p[param::sub] = 1.0f;
    p[param::fdrive] = 1.0f;
    p[param::volume] = -30.0f;
    p[param::cutoff] = 5000.0f; // low enough for a step response without overshoot
    e->voiceOn (36, 1.0f);
    const auto out = fixtures::render (*e, 9600);
    const double voiceGain = 0.42, outputGain = std::pow (10.0, -30.0 / 20.0);
    EXPECT_NEAR (fixtures::peak (fixtures::tail (out.left, 4800)) / (voiceGain * outputGain), 0.8,
                 0.001);
}

} // namespace
