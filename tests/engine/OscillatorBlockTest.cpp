// The per-voice oscillator block heard at the output: tuning, unison detune and panning,
// the saw's spectrum, hard sync, ring and phase modulation, and a chord at common rates.

#include "EngineFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using namespace orvane;

namespace
{
constexpr double sampleRate = 48000.0;

struct TuningCase
{
    const char* name;
    int note;
    float osc1Octave, osc1Level, osc2Octave, osc2Semi, osc2Fine, osc2Level, subLevel;
    float unison, spread;
    double leftNote, rightNote; // expected, fractional MIDI notes
};

class Tuning : public testing::TestWithParam<TuningCase>
{
};

TEST_P (Tuning, RenderedPitchIsRight)
{
    const auto c = GetParam();
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    auto& p = e->params;
    p[param::o1oct] = c.osc1Octave;
    p[param::o1level] = c.osc1Level;
    p[param::o2oct] = c.osc2Octave;
    p[param::o2semi] = c.osc2Semi;
    p[param::o2fine] = c.osc2Fine;
    p[param::o2level] = c.osc2Level;
    p[param::sub] = c.subLevel;
    p[param::unison] = c.unison;
    p[param::spread] = c.spread;
    p[param::cutoff] = 3000.0f; // keeps the sub's square a clean zero-crossing signal

    e->voiceOn (c.note, 1.0f);
    const auto out = fixtures::render (*e, 24000);
    EXPECT_NEAR (
        fixtures::semitones (fixtures::pitchHz (fixtures::tail (out.left, 19200), sampleRate)),
        c.leftNote, 0.005);
    EXPECT_NEAR (
        fixtures::semitones (fixtures::pitchHz (fixtures::tail (out.right, 19200), sampleRate)),
        c.rightNote, 0.005);
}

// Spread 1 with two copies puts copy 0 hard left and copy 1 hard right (width = min (1.3, 1)),
// each detuned by 0.35 semitones: oscillator 1 down on the left, oscillator 2 up.
INSTANTIATE_TEST_SUITE_P (
    Oscillators,
    Tuning,
    testing::Values (
        TuningCase{ "A440", 69, 2, 0.02f, 2, 0, 0, 0, 0, 0, 0, 69.0, 69.0 },
        TuningCase{ "Osc1OctaveUp", 60, 3, 0.02f, 2, 0, 0, 0, 0, 0, 0, 72.0, 72.0 },
        TuningCase{ "Osc1TwoOctavesDown", 81, 0, 0.02f, 2, 0, 0, 0, 0, 0, 0, 57.0, 57.0 },
        TuningCase{ "Osc2Fifth", 69, 2, 0, 2, 7, 0, 0.02f, 0, 0, 0, 76.0, 76.0 },
        TuningCase{ "Osc2SemisAndCents", 69, 2, 0, 1, -5, 50, 0.02f, 0, 0, 0, 52.5, 52.5 },
        TuningCase{ "Osc2SemisRoundHalfAway", 69, 2, 0, 2, 2.5f, 0, 0.02f, 0, 0, 0, 72.0, 72.0 },
        TuningCase{ "SubOctaveBelowOsc1", 69, 3, 0, 2, 0, 0, 0, 0.02f, 0, 0, 69.0, 69.0 },
        TuningCase{ "UnisonOsc1DownLeftUpRight", 69, 2, 0.02f, 2, 0, 0, 0, 0, 1, 1, 68.65, 69.35 },
        TuningCase{ "UnisonOsc2UpLeftDownRight", 69, 2, 0, 2, 0, 0, 0.02f, 0, 1, 1, 69.35, 68.65 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (OscillatorBlock, SawHarmonicsFallAsOneOverN)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    e->params[param::o1wave] = 0.0f; // SAW
    e->params[param::volume] = -30.0f;
    e->voiceOn (45, 1.0f); // 110 Hz: ten harmonics stay far below the band-limiting
    const auto out = fixtures::render (*e, 28800);
    const auto x = fixtures::tail (out.left, 19200);

    const double fundamental = fixtures::toneAmplitude (x, 110.0, sampleRate);
    for (int n = 2; n <= 10; ++n)
        EXPECT_NEAR (
            fixtures::toDb (fixtures::toneAmplitude (x, 110.0 * n, sampleRate) / fundamental),
            fixtures::toDb (1.0 / n), 0.15)
            << "harmonic " << n;
}

TEST (OscillatorBlock, UnisonOfOneSitsInTheCentre)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::sub] = 0.3f;
    e->params[param::noise] = 0.3f;
    e->params[param::unison] = 0.0f;
    e->voiceOn (57, 1.0f);
    const auto out = fixtures::render (*e, 4800);
    EXPECT_EQ (out.left, out.right);
    EXPECT_GT (fixtures::levelDb (out.left), -30.0f);
}

struct Line
{
    double hz, expected; // expected amplitude relative to the reference
};

struct ModulationCase
{
    const char* name;
    float sync, ring, fm, osc1Level, osc2Level, osc2Wave;
    std::vector<Line> lines;
};

class Modulation : public testing::TestWithParam<ModulationCase>
{
};

// Oscillator 1 a sine at 440 Hz, oscillator 2 a fifth above (659.26 Hz, not a harmonic of 440).
// The reference is oscillator 1 alone at the same level.
TEST_P (Modulation, SpectrumHasTheRightLines)
{
    const auto c = GetParam();
    const auto renderWith =
        [] (float sync, float ring, float fm, float level1, float level2, float wave2)
    {
        auto e = fixtures::makeEngine();
        fixtures::makeSine (*e);
        auto& p = e->params;
        p[param::volume] = -30.0f;
        p[param::o2semi] = 7.0f;
        p[param::o2fine] = 0.0f;
        p[param::o2wave] = wave2;
        p[param::sync] = sync;
        p[param::ring] = ring;
        p[param::fm] = fm;
        p[param::o1level] = level1;
        p[param::o2level] = level2;
        e->voiceOn (69, 1.0f);
        const auto out = fixtures::render (*e, 28800);
        return std::vector<float> (out.left.end() - 19200, out.left.end());
    };

    const auto reference =
        fixtures::toneAmplitude (renderWith (0, 0, 0, 0.02f, 0, 3), 440.0, sampleRate);
    const auto x = renderWith (c.sync, c.ring, c.fm, c.osc1Level, c.osc2Level, c.osc2Wave);
    for (const auto& line : c.lines)
    {
        const double level = fixtures::toneAmplitude (x, line.hz, sampleRate) / reference;
        if (line.expected == 0.0)
            EXPECT_LT (fixtures::toDb (level), -60.0) << line.hz << " Hz";
        else
            EXPECT_NEAR (fixtures::toDb (level), fixtures::toDb (line.expected), 0.2)
                << line.hz << " Hz";
    }
}

const double fifthHz = 440.0 * std::exp2 (7.0 / 12.0);

// Phase modulation by index beta = 2 pi * 0.9 * fm puts J_n (beta) at 440 + n * 659.26 Hz.
const double beta = 2.0 * std::numbers::pi * 0.9 * 0.2;

INSTANTIATE_TEST_SUITE_P (
    Oscillators,
    Modulation,
    testing::Values (
        // Synced, oscillator 2 repeats at oscillator 1's period: harmonics of 440 only.
        ModulationCase{ "SyncLocksOsc2ToOsc1",
                        1,
                        0,
                        0,
                        0,
                        0.02f,
                        0,
                        { { fifthHz, 0.0 }, { 440.0 * 2.5, 0.0 } } },
        ModulationCase{ "FreeOsc2KeepsItsOwnPitch", 0, 0, 0, 0, 0.02f, 0, { { 440.0, 0.0 } } },
        // The product of two unit sines: half-amplitude lines at the difference and the sum.
        ModulationCase{ "RingGivesSumAndDifference",
                        0,
                        0.02f,
                        0,
                        0,
                        0,
                        3,
                        { { fifthHz - 440.0, 0.5 },
                          { fifthHz + 440.0, 0.5 },
                          { 440.0, 0.0 },
                          { fifthHz, 0.0 } } },
        ModulationCase{ "PhaseModulationSidebands",
                        0,
                        0,
                        0.2f,
                        0.02f,
                        0,
                        3,
                        { { 440.0, std::cyl_bessel_j (0.0, beta) },
                          { 440.0 + fifthHz, std::cyl_bessel_j (1.0, beta) },
                          { fifthHz - 440.0, std::cyl_bessel_j (1.0, beta) },
                          { 440.0 + 2.0 * fifthHz, std::cyl_bessel_j (2.0, beta) } } },
        ModulationCase{ "TinyFmLeavesOsc1Alone",
                        0,
                        0,
                        0.0005f,
                        0.02f,
                        0,
                        3,
                        { { 440.0, 1.0 }, { 440.0 + fifthHz, 0.0 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (OscillatorBlock, SyncRestartsOsc2FromTheFractionOsc1RanPastItsWrap)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    e->params[param::sync] = 1.0f;
    e->params[param::o2semi] = 7.0f;
    e->params[param::o2fine] = 0.0f;
    e->voiceOn (69, 1.0f);

    const double ratio = std::exp2 (7.0 / 12.0); // inc2 / inc1
    const auto& v = e->voices[0];
    int wraps = 0;
    float left, right;
    for (int i = 0; i < 4800; ++i)
    {
        const float before = v.phase1[0];
        e->process (&left, &right, 1);
        if (v.phase1[0] < before)
        {
            ++wraps;
            EXPECT_NEAR (v.phase2[0], ratio * v.phase1[0], 1.0e-5) << "wrap " << wraps;
        }
    }
    EXPECT_EQ (wraps, 44);
}

// White noise, uniform in +-0.7 at full level, through the wide-open LP12: its power gain is the
// mean of |H|^2 over the band, from the same pre-warped prototype.
TEST (OscillatorBlock, NoiseIsWhiteAtSeventyPercentAndReachesBothSides)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e, 0.0f);
    e->params[param::noise] = 0.05f;
    e->voiceOn (60, 1.0f);
    const auto out = fixtures::render (*e, 48000);
    EXPECT_EQ (out.left, out.right);

    double powerGain = 0.0;
    const int steps = 20000;
    const double g = std::tan (std::numbers::pi * 20000.0 / sampleRate);
    for (int i = 0; i < steps; ++i)
    {
        const double w = std::tan (0.5 * std::numbers::pi * (i + 0.5) / steps) / g;
        powerGain += 1.0 / ((1.0 + w * w) * (1.0 + w * w)) / steps;
    }
    const double expectedRms = 0.05 * 0.7 / std::sqrt (3.0) * 0.42 * std::sqrt (powerGain);
    const double rms = std::pow (10.0, fixtures::levelDb (out.left) / 20.0) / std::numbers::sqrt2;
    EXPECT_NEAR (rms / expectedRms, 1.0, 0.02);
}

TEST (OscillatorBlock, DriftWandersSlowlyWithinItsDepth)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    e->params[param::drift] = 1.0f; // up to 0.22 semitones
    e->voiceOn (69, 1.0f);

    const auto& v = e->voices[0];
    const double largestStep = 2.0 / (0.3 * sampleRate); // full swing over 0.3 s
    int targets = 0;
    float previousTarget = v.driftTarget, left, right;
    std::vector<float> out;
    for (int i = 0; i < 3 * (int) sampleRate; ++i)
    {
        const float before = v.drift;
        e->process (&left, &right, 1);
        out.push_back (left);
        ASSERT_LE (std::abs (v.drift - before), largestStep);
        if (v.driftTarget != previousTarget)
        {
            ++targets;
            previousTarget = v.driftTarget;
        }
    }
    EXPECT_EQ (targets, 9) << "a new target every 0.35 s, the first at once";

    const auto track = fixtures::pitchTrack (out, sampleRate);
    const auto [lowest, highest] = std::minmax_element (track.begin(), track.end());
    EXPECT_LE (fixtures::semitones (*highest) - 69.0, 0.22);
    EXPECT_LE (69.0 - fixtures::semitones (*lowest), 0.22);
    EXPECT_GT (fixtures::semitones (*highest) - fixtures::semitones (*lowest), 0.05);
}

//==================================================================================================
class SampleRates : public testing::TestWithParam<float>
{
};

TEST_P (SampleRates, HeldChordIsAudibleBoundedAndEndsAfterRelease)
{
    const float rate = GetParam();
    auto e = fixtures::makeEngine (rate); // every parameter at its default, effects included
    for (int note : { 48, 55, 60, 63, 67 })
        e->voiceOn (note, 0.9f);
    const auto held = fixtures::render (*e, (int) rate);
    EXPECT_TRUE (fixtures::allFinite (held.left) && fixtures::allFinite (held.right));
    EXPECT_LE (std::max (fixtures::peak (held.left), fixtures::peak (held.right)), 1.0f);
    EXPECT_GT (fixtures::levelDb (fixtures::tail (held.left, (size_t) rate / 2)), -30.0f);
    EXPECT_GT (fixtures::levelDb (fixtures::tail (held.right, (size_t) rate / 2)), -30.0f);

    for (int note : { 48, 55, 60, 63, 67 })
        e->voiceOff (note);
    const auto released = fixtures::render (*e, (int) rate); // release 0.3 s
    EXPECT_TRUE (fixtures::allFinite (released.left) && fixtures::allFinite (released.right));
    for (const auto& v : e->voices)
        EXPECT_FALSE (v.active);
}

INSTANTIATE_TEST_SUITE_P (Oscillators, SampleRates, testing::Values (44100.0f, 48000.0f, 96000.0f));

} // namespace
