// The arpeggiator, driven like the processor drives it: the held-note list is filled from key
// presses, and the engine renders sample by sample while the started notes are logged.

#include "EngineFixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace orvane;

namespace
{
struct NoteStart
{
    int sample, note;
};

/** Renders one sample at a time and logs every arpeggiator note start, and the note ends. */
struct ArpLog
{
    std::vector<NoteStart> starts;
    std::vector<int> ends;
    // Counts on across calls to run, so logged positions share one timeline even when a test
    // changes parameters in between.
    int now = 0;

    // Blocks of one sample let the log compare arpNote and arpStep before and after each sample,
    // which gives note starts and ends their exact position.
    void run (Engine& e, int numSamples)
    {
        float left, right;
        for (int i = 0; i < numSamples; ++i, ++now)
        {
            const int before = e.arpNote;
            const int stepBefore = e.arpStep;
            e.process (&left, &right, 1);
            // Checking the step as well catches a note of the same pitch that follows without
            // arpNote falling to -1 in between.
            if (e.arpNote >= 0 && (e.arpNote != before || e.arpStep != stepBefore))
                starts.push_back ({ now, e.arpNote });
            // Only a fall to silence counts as an end; a note replaced directly by the next one is
            // logged as a start alone.
            if (before >= 0 && e.arpNote < 0)
                ends.push_back (now);
        }
    }

    std::vector<int> notes() const
    {
        std::vector<int> n;
        for (const auto& s : starts)
            n.push_back (s.note);
        return n;
    }
};

/** Keys as the processor passes them on, at a fixed velocity unless given. */
void press (Engine& e, int note, float velocity = 0.8f)
{
    e.keyOn (note, velocity);
}

void lift (Engine& e, int note)
{
    e.keyOff (note);
}

// The values are raw parameter settings: rate 3 is 1/16 and 5 is 1/32, while octaves counts the
// extra ones, so 0 keeps the pressed range. The gate of 0.6 closes each note after 60 % of its
// step.
std::unique_ptr<Engine> arpEngine (float mode, float rate, float octaves, float bpm)
{
    auto e = fixtures::makeEngine();
    fixtures::makeDry (*e);
    e->params[param::arp] = mode;
    e->params[param::arprate] = rate;
    e->params[param::arpoct] = octaves;
    e->params[param::arpgate] = 0.6f;
    e->bpm = bpm;
    return e;
}
} // namespace

TEST (Arpeggiator, SixteenthsAt120StepEvery6000SamplesAndGateAt3600)
{
    auto e = arpEngine (1.0f, 3.0f, 0.0f, 120.0f);
    press (*e, 60);
    ArpLog log;
    // Steps fall on samples 0, 6000, 12000 and 18000, so the fourth start needs the one sample
    // beyond 18000.
    log.run (*e, 18001);

    ASSERT_EQ (log.starts.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (log.starts[(size_t) k].sample, 6000 * k) << "the first step fires at once";
    ASSERT_GE (log.ends.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (log.ends[(size_t) k], 6000 * k + 3600);
    EXPECT_FLOAT_EQ (e->voices[0].velocity, 0.8f);
}

// The pressed list is in key order as played, which matters to the Played mode; expected lists the
// note starts, running past the end of the cycle where a case checks the wrap.
struct PatternCase
{
    const char* name;
    float mode, octaves;
    std::vector<int> pressed, expected;
};

class ArpPattern : public testing::TestWithParam<PatternCase>
{
};

TEST_P (ArpPattern, PlaysTheNotesInOrder)
{
    const auto& c = GetParam();
    auto e = arpEngine (c.mode, 5.0f, c.octaves, 240.0f); // 1/32 at 240 bpm: 1500 samples
    for (int n : c.pressed)
        press (*e, n);
    ArpLog log;
    // Stops one sample short of the next step: eight expected notes take 11999 samples, with the
    // last start at 10500 and the ninth due at 12000.
    log.run (*e, 1500 * (int) c.expected.size() - 1);
    EXPECT_EQ (log.notes(), c.expected);
}

// UpDown does not repeat its turning points: six notes make a cycle of ten, and two notes
// alternate just as in Up. Played repeats the press order an octave higher. Key 120 would reach
// 132 in its second octave, so only 120 itself remains.
INSTANTIATE_TEST_SUITE_P (
    Modes,
    ArpPattern,
    testing::Values (
        PatternCase{ "Up", 1, 1, { 64, 60, 67 }, { 60, 64, 67, 72, 76, 79, 60, 64 } },
        PatternCase{ "Down", 2, 1, { 60, 64, 67 }, { 79, 76, 72, 67, 64, 60, 79, 76 } },
        PatternCase{
            "UpDown", 3, 1, { 60, 64, 67 }, { 60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64 } },
        PatternCase{ "UpDownOfTwoIsUp", 3, 0, { 64, 60 }, { 60, 64, 60, 64 } },
        PatternCase{ "PlayedKeepsPressOrder", 5, 0, { 67, 60, 64 }, { 67, 60, 64, 67 } },
        PatternCase{ "PlayedTwoOctaves", 5, 1, { 67, 60, 64 }, { 67, 60, 64, 79, 72, 76, 67 } },
        PatternCase{ "OctavesAbove127AreLeftOut", 1, 1, { 120 }, { 120, 120, 120 } },
        PatternCase{ "FourOctaves", 1, 3, { 60 }, { 60, 72, 84, 96, 60 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Arpeggiator, RandomModeOnlyPicksPatternNotes)
{
    auto e = arpEngine (4.0f, 5.0f, 1.0f, 240.0f);
    for (int n : { 60, 64, 67 })
        press (*e, n);
    ArpLog log;
    log.run (*e, 1500 * 40);
    ASSERT_EQ (log.starts.size(), 40u);
    std::vector<int> seen;
    for (int n : log.notes())
    {
        EXPECT_TRUE (n == 60 || n == 64 || n == 67 || n == 72 || n == 76 || n == 79) << n;
        if (std::find (seen.begin(), seen.end(), n) == seen.end())
            seen.push_back (n);
    }
    // The picks are not predictable here, so the test asks for four different notes out of the six
    // possible, enough to fail a picker stuck on a few.
    EXPECT_GE (seen.size(), 4u);
}

TEST (Arpeggiator, SwitchingOffStopsTheNoteAtTheNextSampleAndDropsTheKeys)
{
    auto e = arpEngine (1.0f, 3.0f, 0.0f, 120.0f);
    press (*e, 60);
    press (*e, 64);
    ArpLog log;
    log.run (*e, 100);
    ASSERT_EQ (e->arpNote, 60);

    // The parameter changes between two process calls, and a single further sample must be enough
    // to stop the note and empty the list.
    e->params[param::arp] = 0.0f;
    log.run (*e, 1);
    EXPECT_EQ (e->arpNote, -1);
    EXPECT_TRUE (e->arpNotes.empty());
    EXPECT_FALSE (e->voices[0].gate);
    EXPECT_EQ (e->voices[0].ampEnv.stage, 4);

    e->params[param::arp] = 1.0f; // the old keys do not come back
    // Long enough for two steps of 6000 samples; the one logged start is the note from before the
    // switch.
    log.run (*e, 12000);
    EXPECT_EQ (log.starts.size(), 1u);
}

TEST (Arpeggiator, HoldLatchesTheChordUntilANewOneStarts)
{
    auto e = arpEngine (1.0f, 5.0f, 0.0f, 240.0f);
    e->params[param::arphold] = 1.0f;
    for (int n : { 60, 64, 67 })
        press (*e, n);
    for (int n : { 60, 64, 67 })
        lift (*e, n);
    ArpLog log;
    // Six steps with no key down play the latched chord twice.
    log.run (*e, 1500 * 6 - 1);
    EXPECT_EQ (log.notes(), (std::vector<int>{ 60, 64, 67, 60, 64, 67 }));

    press (*e, 62); // no key was held: a new chord replaces the latched one
    // Clears only the list of starts, so notes() reports what plays from here on; the clock keeps
    // running.
    log.starts.clear();
    log.run (*e, 1500 * 2);
    for (int n : log.notes())
        EXPECT_EQ (n, 62);

    press (*e, 65); // added while D is held
    log.starts.clear();
    log.run (*e, 1500 * 4);
    const auto played = log.notes();
    EXPECT_NE (std::find (played.begin(), played.end(), 62), played.end());
    EXPECT_NE (std::find (played.begin(), played.end(), 65), played.end());
    // The old chord is gone and the two new keys stand in press order.
    EXPECT_EQ (e->arpNotes, (std::vector<int>{ 62, 65 }));
}

TEST (Arpeggiator, TempoRiseThatLeavesMoreThanAStepRestartsTheClock)
{
    auto e = arpEngine (1.0f, 3.0f, 0.0f, 60.0f); // 1/16 at 60 bpm: 12000 samples
    press (*e, 60);
    press (*e, 64);
    ArpLog log;
    // Stays short of the second step at 12000, so only the first note has started when the tempo
    // jumps.
    log.run (*e, 11000);
    ASSERT_EQ (log.starts.size(), 1u);

    e->bpm = 240.0f; // 3000 samples: 11000 already lasted more than two new steps
    // The third new start lies 6000 samples after the change, hence one sample more.
    log.run (*e, 6001);
    ASSERT_EQ (log.starts.size(), 4u);
    EXPECT_EQ (log.starts[1].sample, 11000) << "the overdue step fires at once";
    EXPECT_EQ (log.starts[2].sample, 14000) << "and the grid starts again from there";
    EXPECT_EQ (log.starts[3].sample, 17000);
}

TEST (Arpeggiator, TempoChangeLengthensOrShortensTheRunningStep)
{
    auto e = arpEngine (1.0f, 3.0f, 0.0f, 120.0f); // 6000 samples
    press (*e, 60);
    ArpLog log;
    log.run (*e, 4000);
    e->bpm = 160.0f; // 4500 samples: the step already running ends 500 samples later
    // 4000 + 5001 samples just include the start at 9000.
    log.run (*e, 5001);
    ASSERT_EQ (log.starts.size(), 3u);
    EXPECT_EQ (log.starts[1].sample, 4500);
    EXPECT_EQ (log.starts[2].sample, 9000);
}

TEST (Arpeggiator, InMonoOnlyVoiceZeroPlays)
{
    auto e = arpEngine (1.0f, 5.0f, 1.0f, 240.0f);
    e->params[param::vmode] = 1.0f;
    for (int n : { 60, 64, 67 })
        press (*e, n);

    float left, right;
    int notesOnVoiceZero = 0, lastNote = -1;
    for (int i = 0; i < 1500 * 6; ++i)
    {
        e->process (&left, &right, 1);
        for (int v = 1; v < Engine::numVoices; ++v)
            ASSERT_FALSE (e->voices[v].active) << "voice " << v << " at sample " << i;
        // Counting changes of pitch works because three keys over two octaves give six different
        // notes, one for each step of 1500 samples; a repeated pitch would go uncounted.
        if (e->voices[0].note != lastNote)
        {
            lastNote = e->voices[0].note;
            ++notesOnVoiceZero;
        }
    }
    EXPECT_EQ (notesOnVoiceZero, 6);
}
