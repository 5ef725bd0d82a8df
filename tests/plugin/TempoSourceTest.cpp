#include "PluginFixtures.h"
#include "plugin/ValueText.h"

#include <gtest/gtest.h>
#include <vector>

// The stand-alone app's tempo: its field, or an incoming MIDI clock (24 pulses a quarter note),
// heard in the arpeggiator's step length; and in a host, the host's tempo whatever comes in.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

/** A held A (440 Hz sine) arpeggiated in 1/16 steps at gate 0.5 with short envelopes and no
    effects: every step is a burst of tone with silence after it. */
std::unique_ptr<OrvaneProcessor> arpeggiator()
{
    auto processor = fixtures::makeProcessor (rate, blockSize);
    fixtures::playDrySine (*processor);
    for (const auto& [id, value] : { std::pair { "arp", 1.0f }, { "arprate", 3.0f }, { "arpgate", 0.5f },
                                     { "aa", 0.001f }, { "ad", 0.001f }, { "as", 1.0f }, { "ar", 0.001f },
                                     { "fenv", 0.0f }, { "cutoff", 18000.0f } })
        fixtures::setParam (*processor, id, value);
    return processor;
}

/** Renders `seconds` of output (left channel) while `midiAt` supplies each block's MIDI from
    the running sample count. */
template <class MidiAt>
std::vector<float> renderFor (OrvaneProcessor& processor, double seconds, MidiAt&& midiAt)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int start = 0; start < (int) (seconds * rate); start += blockSize)
    {
        juce::MidiBuffer midi;
        midiAt (midi, start);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

/** Sample positions where tone starts after at least 5 ms of silence. */
std::vector<int> onsets (const std::vector<float>& x)
{
    std::vector<int> found;
    int quiet = 0;
    bool isArmed = false;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        const auto level = std::abs (x[(size_t) i]);
        quiet = level < 0.002f ? quiet + 1 : 0;
        isArmed = isArmed || quiet >= (int) (0.005 * rate);
        if (isArmed && level > 0.02f)
        {
            found.push_back (i);
            isArmed = false;
        }
    }
    return found;
}

/** Every step after the first two, in seconds. */
std::vector<double> stepSeconds (const std::vector<float>& x)
{
    const auto at = onsets (x);
    std::vector<double> steps;
    for (size_t k = 3; k < at.size(); ++k)
        steps.push_back ((at[k] - at[k - 1]) / rate);
    return steps;
}

void expectSteps (const std::vector<float>& x, double expectedSeconds, size_t atLeast)
{
    const auto steps = stepSeconds (x);
    ASSERT_GE (steps.size(), atLeast);
    // An onset is found within a quarter period of the tone of the step's start.
    for (const auto s : steps)
        EXPECT_NEAR (s, expectedSeconds, 0.0008);
}

void noteOnAt (juce::MidiBuffer& midi, int blockStart, int at)
{
    if (at >= blockStart && at < blockStart + blockSize)
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), at - blockStart);
}

/** A MIDI clock pulse every `interval` samples from sample 0 up to `until`. */
void clockPulses (juce::MidiBuffer& midi, int blockStart, double interval, int until)
{
    for (int k = (int) std::ceil (blockStart / interval); k * interval < blockStart + blockSize; ++k)
        if (k * interval < until)
            midi.addEvent (juce::MidiMessage::midiClock(), (int) (k * interval) - blockStart);
}
} // namespace

// 1/16 is a quarter of a beat: 60 / bpm / 4 seconds.
TEST (StandaloneTempo, TheTempoFieldSetsTheArpeggiatorsStep)
{
    for (const auto bpm : { 150.0f, 75.0f })
    {
        auto processor = arpeggiator();
        processor->tempo.isStandalone = true;
        processor->tempo.fieldBpm = bpm;
        const auto out = renderFor (*processor, 2.0, [] (auto& midi, int start) { noteOnAt (midi, start, 0); });
        expectSteps (out, 60.0 / bpm / 4.0, 6);
        EXPECT_FLOAT_EQ (processor->tempo.currentBpm.load(), bpm);
    }
}

// At 100 bpm and 48 kHz a pulse comes every 60 * 48000 / (100 * 24) = 1200 samples, and a 1/16
// step lasts 0.15 s. The clock runs for 1.5 s and stops; the tempo it left stays.
TEST (StandaloneTempo, AMidiClockSetsTheArpeggiatorsStepAndItsTempoStaysWhenItStops)
{
    auto processor = arpeggiator();
    processor->tempo.isStandalone = true;
    processor->tempo.followsClock = true;
    const int clockEnd = (int) (1.5 * rate);
    const auto out = renderFor (*processor, 3.5,
                                [&] (auto& midi, int start)
                                {
                                    clockPulses (midi, start, 1200.0, clockEnd);
                                    noteOnAt (midi, start, 2400);
                                });

    expectSteps (std::vector<float> (out.begin(), out.begin() + clockEnd), 0.15, 6);
    expectSteps (std::vector<float> (out.begin() + clockEnd, out.end()), 0.15, 10);
    EXPECT_FALSE (processor->tempo.isClockRunning.load());
    EXPECT_FLOAT_EQ (processor->tempo.currentBpm.load(), 100.0f);
}

// A clock whose pulses come up to 1 ms early or late: one interval alone would read anywhere
// from about 110 to 132 bpm; the engine's tempo stays within 0.5 bpm of 120 once a beat has
// been measured, so a 1/4 echo (500 ms) moves by no more than 2 ms.
TEST (StandaloneTempo, AJitteringClockIsSmoothed)
{
    auto processor = arpeggiator();
    processor->tempo.isStandalone = true;
    processor->tempo.followsClock = true;
    juce::Random random (17);
    std::vector<int> pulses;
    for (int k = 0; k * 1000 < (int) (4 * rate); ++k)
        pulses.push_back (juce::jmax (0, k * 1000 + random.nextInt ({ -48, 49 })));

    juce::AudioBuffer<float> buffer (2, blockSize);
    float lowest = 1000.0f, highest = 0.0f;
    for (int start = 0; start < (int) (4 * rate); start += blockSize)
    {
        juce::MidiBuffer midi;
        for (const auto p : pulses)
            if (p >= start && p < start + blockSize)
                midi.addEvent (juce::MidiMessage::midiClock(), p - start);
        processor->processBlock (buffer, midi);
        if (start > (int) (1.0 * rate))
        {
            lowest = std::min (lowest, processor->engine.bpm);
            highest = std::max (highest, processor->engine.bpm);
        }
    }
    EXPECT_GT (lowest, 119.5f);
    EXPECT_LT (highest, 120.5f);
}

TEST (StandaloneTempo, AMidiStartBeginsThePatternAgain)
{
    auto processor = arpeggiator();
    processor->tempo.isStandalone = true;
    fixtures::setParam (*processor, "arpoct", 1.0f); // A4 then A5
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);
    ASSERT_EQ (processor->engine.arpNote, 69);
    for (int k = 0; k < 15; ++k) // past the first step: the octave above plays
        fixtures::render (*processor, buffer);
    ASSERT_EQ (processor->engine.arpNote, 81);

    midi.clear();
    midi.addEvent (juce::MidiMessage::midiStart(), 0);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (processor->engine.arpNote, 69);
}

// In a host the host's tempo rules: a clock on the MIDI input changes nothing.
TEST (StandaloneTempo, AHostIgnoresTheClockAndTheField)
{
    auto processor = arpeggiator();
    processor->tempo.followsClock = true;
    processor->tempo.fieldBpm = 90.0f;
    renderFor (*processor, 1.0, [] (auto& midi, int start) { clockPulses (midi, start, 1200.0, 1 << 30); });
    EXPECT_FLOAT_EQ (processor->engine.bpm, 120.0f);
}

// ms = 60000 / bpm * beats (capped at 2400), Hz = bpm / 60 / beats; beats per note value from
// the Sync lists: LFO 1/1 4, 1/4 1, 1/16 0.25, 1/4T 2/3, 1/8D 0.75; echo 1/4 1, 1/4D 1.5, 1/8 0.5,
// 1/8T 1/3, 1/16 0.25, 1/2 2.
struct SyncedCase
{
    const char* knob;
    int sync;
    float bpm;
    const char* expected;
};

class SyncedValueText : public testing::TestWithParam<SyncedCase>
{
};

TEST_P (SyncedValueText, NamesTheNoteValueAndWhatItMakesAtTheTempo)
{
    const auto [knob, sync, bpm, expected] = GetParam();
    EXPECT_EQ (orvane::syncedValueText (*orvane::findParam (knob), sync, bpm),
               juce::String::fromUTF8 (expected));
}

INSTANTIATE_TEST_SUITE_P (
    Tempo,
    SyncedValueText,
    testing::Values (SyncedCase { "dtime", 1, 120.0f, "1/4 \xc2\xb7 500 ms" },
                     SyncedCase { "lrate", 8, 120.0f, "1/8D \xc2\xb7 2.67 Hz" },
                     SyncedCase { "dtime", 2, 90.0f, "1/4D \xc2\xb7 1000 ms" },
                     SyncedCase { "dtime", 3, 100.0f, "1/8 \xc2\xb7 300 ms" },
                     SyncedCase { "dtime", 5, 100.0f, "1/8T \xc2\xb7 200 ms" },
                     SyncedCase { "dtime", 6, 300.0f, "1/16 \xc2\xb7 50 ms" },
                     SyncedCase { "dtime", 7, 40.0f, "1/2 \xc2\xb7 2400 ms" },
                     SyncedCase { "lrate", 1, 120.0f, "1/1 \xc2\xb7 0.50 Hz" },
                     SyncedCase { "lrate", 3, 90.0f, "1/4 \xc2\xb7 1.50 Hz" },
                     SyncedCase { "lrate", 6, 72.0f, "1/4T \xc2\xb7 1.80 Hz" },
                     SyncedCase { "lrate", 5, 400.0f, "1/16 \xc2\xb7 27 Hz" },
                     SyncedCase { "lrate", 0, 120.0f, "" },
                     SyncedCase { "dtime", 0, 120.0f, "" },
                     SyncedCase { "cutoff", 3, 120.0f, "" }));
