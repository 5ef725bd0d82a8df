/*
 * Feeds scale and keyboard-mapping text to makeKeyPitches and checks the result in the table, in
 * the engine's state and in rendered audio. tableFor parses the text, and the tests assign the
 * table to an engine's keyPitches before they press a key, then render or advance it and measure
 * pitch, silence or the arpeggiator's note. A parameterised suite gives the parser malformed text
 * and expects a message naming the line, with the caller's table and description untouched. The
 * last test passes tables through TuningExchange, whose fetch reports whether there was a new one
 * to take.
 */
#include "engine/Tuning.h"

#include "EngineFixtures.h"
#include "engine/TuningExchange.h"
#include "plugin/Presets.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
using orvane::KeyPitches;

// Nineteen equal steps of the octave: 1200 / 19 = 63.158 cents each.
const char* const nineteen = "! 19edo.scl\n"
                             "19-tone equal temperament\n"
                             " 19\n"
                             "!\n"
                             "63.15789\n126.31579\n189.47368\n252.63158\n315.78947\n378.94737\n"
                             "442.10526\n505.26316\n568.42105\n631.57895\n694.73684\n757.89474\n"
                             "821.05263\n884.21053\n947.36842\n1010.52632\n1073.68421\n"
                             "1136.84211\n2/1\n";

// Degree 0 is implied, so the twelve entries are degrees 1 to 12. A decimal point marks cents,
// even in "200." with nothing after it, while 2/1 is a ratio worth 1200 cents.
const char* const twelveCents = "12-tone equal temperament\n12\n"
                                "100.0\n200.\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n"
                                "1000.0\n1100.0\n2/1\n";

// The white keys only: 12-tone equal degrees on C D E F G A B, the black keys left out.
const char* const whiteKeys = "! white.kbm\n12\n0\n127\n60\n69\n440.0\n12\n"
                              "0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n";

// An empty kbm stands for no mapping. If the text is refused, the test is marked failed but goes
// on with the table as the call left it.
KeyPitches tableFor (const char* scl, const char* kbm = "")
{
    KeyPitches table;
    std::string description, error;
    // ASSERT_TRUE would not compile here: it returns without a value, and this function must
    // return a table.
    EXPECT_TRUE (orvane::makeKeyPitches (scl, kbm, table, description, error)) << error;
    return table;
}

/** A dry sine engine, one key held for 0.3 s: the pitch of the last 0.2 s in Hz. */
double playedHz (const KeyPitches& table, int key)
{
    auto e = fixtures::makeEngine();
    fixtures::makeSine (*e);
    // The table has to be in place before voiceOn, which works out the voice's target pitch from
    // it.
    e->keyPitches = table;
    e->voiceOn (key, 1.0f);
    // 14400 samples are 0.3 s at 48 kHz; keeping the last 9600 drops the first 4800, so the start
    // of the note does not disturb the measurement.
    const auto out = fixtures::render (*e, 14400);
    return fixtures::pitchHz (fixtures::tail (out.left, 9600), 48000.0);
}
} // namespace

TEST (Tuning, NineteenEqualStepsAreMeasuredInTheAudio)
{
    const auto table = tableFor (nineteen);
    const double hz60 = playedHz (table, 60);
    const double hz61 = playedHz (table, 61);
    const double hz79 = playedHz (table, 79);

    // No mapping: key 60 is degree 0 at middle C, 261.6256 Hz; one key per degree.
    EXPECT_NEAR (1200.0 * std::log2 (hz60 / 261.6256), 0.0, 1.0);
    EXPECT_NEAR (1200.0 * std::log2 (hz61 / hz60), 1200.0 / 19.0, 1.0);
    // Key 79 is 19 keys above 60, so it lands on the scale's last entry, 2/1, a full 1200 cents
    // up.
    EXPECT_NEAR (1200.0 * std::log2 (hz79 / hz60), 1200.0, 1.0);
    EXPECT_EQ (table.octaveKeys, 19);
}

TEST (Tuning, AMappingOfTheWhiteKeysLeavesTheBlackKeysSilent)
{
    const auto table = tableFor (twelveCents, whiteKeys);
    // The mapping repeats every 12 keys from key 60: 61 is entry 1 and 73 is 13 mod 12, entry 1
    // again, both an x. Key 73 thus checks the repeat as well.
    for (const int key : { 61, 63, 66, 68, 70, 73 })
    {
        auto e = fixtures::makeEngine();
        fixtures::makeSine (*e);
        e->keyPitches = table;
        e->voiceOn (key, 1.0f);
        const auto out = fixtures::render (*e, 4800);
        // Exact zero, not a small level: an unmapped key must start no voice at all, which the
        // next check confirms in the voice itself.
        EXPECT_EQ (fixtures::peak (out.left), 0.0f) << "key " << key;
        EXPECT_FALSE (e->voices[0].active);
    }

    // The white keys play where equal temperament puts them, reference A 440 on key 69.
    for (const int key : { 60, 62, 64, 65, 67, 69, 71, 72 })
        EXPECT_NEAR (fixtures::semitones (playedHz (table, key)), (double) key, 0.01)
            << "key " << key;
}

TEST (Tuning, ATwelveToneEqualScaleSoundsBitForBitLikeNoTuning)
{
    const auto table = tableFor (twelveCents);
    // Compared without tolerance, since a pitch off by one rounding step could already change the
    // audio. ASSERT stops here rather than let the renders below fail less clearly.
    for (int key = 0; key < 128; ++key)
        ASSERT_EQ (table.pitch[key], (float) key);

    // Everything that turns a key into a pitch at once: a chord with glide and key tracking,
    // then the arpeggiator over two octaves; the fast and the plain render both.
    for (const bool plain : { false, true })
    {
        // outs[0] comes from an engine left on its own table, outs[1] from one given the parsed
        // table.
        fixtures::Stereo outs[2];
        for (int i = 0; i < 2; ++i)
        {
            auto e = fixtures::makeEngine();
            if (i == 1)
                e->keyPitches = table;
            e->params[orvane::param::glide] = 0.05f;
            e->params[orvane::param::fkey] = 1.0f;
            for (const int key : { 48, 55, 60, 64, 71 })
                e->keyOn (key, 0.8f);
            outs[i].left.resize (48000);
            outs[i].right.resize (48000);
            // The block length must divide 24000, or pos would step past the switch to the
            // arpeggiator: 48 blocks of 500 reach it exactly.
            for (int pos = 0; pos < 48000; pos += 500)
            {
                if (pos == 24000)
                {
                    e->allNotesOff (false);
                    e->params[orvane::param::arp] = 1.0f;
                    e->params[orvane::param::arpoct] = 1.0f;
                    e->params[orvane::param::arprate] = 5.0f;
                    e->keyOn (57, 0.8f);
                    e->keyOn (60, 0.8f);
                }
                const auto render =
                    plain ? &orvane::Engine::processPlain : &orvane::Engine::process;
                ((*e).*render) (outs[i].left.data() + pos, outs[i].right.data() + pos, 500);
            }
        }
        // Two silent renders would also be equal, so the comparison below counts only if there is
        // sound.
        ASSERT_GT (fixtures::levelDb (outs[0].left), -40.0f);
        EXPECT_TRUE (outs[0].left == outs[1].left && outs[0].right == outs[1].right)
            << (plain ? "plain" : "fast") << " render";
    }
}

TEST (Tuning, TheArpeggiatorsOctavesAreTheScalesOctaves)
{
    auto e = fixtures::makeEngine();
    e->keyPitches = tableFor (nineteen);
    e->params[orvane::param::arp] = 1.0f;     // UP
    e->params[orvane::param::arpoct] = 1.0f;  // two octaves
    e->params[orvane::param::arprate] = 3.0f; // 1/16 at 120 bpm: 6000 samples a step
    e->params[orvane::param::arpgate] = 1.0f; // each note lasts until the next starts
    e->keyOn (60, 0.8f);

    int played[4];
    for (int& note : played)
    {
        // Steps begin at samples 0, 6000, 12000 and 18000; each reading comes at the end of a
        // step, before the next block starts another note.
        fixtures::advance (*e, 6000, 500);
        note = e->arpNote;
    }
    EXPECT_EQ (played[0], 60);
    // Adding 12 keys instead would give key 72, only 12 * 63.158 = 757.9 cents up in this scale.
    EXPECT_EQ (played[1], 79); // nineteen keys up: 2/1 above key 60
    EXPECT_EQ (played[2], 60);
    EXPECT_EQ (played[3], 79);
}

TEST (Tuning, GlideRunsBetweenTunedPitches)
{
    auto e = fixtures::makeEngine();
    e->keyPitches = tableFor (nineteen);
    e->params[orvane::param::glide] = 0.1f;
    e->params[orvane::param::vmode] = 1.0f; // MONO
    e->voiceOn (60, 1.0f);
    e->voiceOn (79, 1.0f);
    // MONO reuses voice 0 for the second key. Nothing has been rendered between the two calls, so
    // the pitch still stands at the first key.
    EXPECT_FLOAT_EQ (e->voices[0].pitch, 60.0f);
    // Pitches are in equal-tempered semitones, not keys: 60 + 19 * 12 / 19 = 72, although the key
    // is 79.
    EXPECT_FLOAT_EQ (e->voices[0].targetPitch, 72.0f);
    // One time constant later, 1 - 1/e of the way from 60 to 72.
    fixtures::advance (*e, 4800);
    // 4800 samples are the 0.1 s set as glide, and 72 - 12 / e is about 67.59.
    EXPECT_NEAR (e->voices[0].pitch, 72.0 - 12.0 / std::numbers::e, 0.02);
}

//==================================================================================================
struct BrokenFile
{
    // Also the source of the test's name, so two cases must differ in their letters or digits.
    const char* what;
    const char* scl;
    const char* kbm;
    const char* expected; ///< the start of the message: which file and which line
};

class BrokenTuningFile : public testing::TestWithParam<BrokenFile>
{
};

TEST_P (BrokenTuningFile, IsRefusedByLineAndTheTuningStays)
{
    const auto& c = GetParam();
    // A 19-tone table rather than the standard one, so that a parser falling back to standard
    // tuning on error would be noticed.
    const auto before = tableFor (nineteen);
    auto table = before;
    std::string description = "kept", error;

    EXPECT_FALSE (orvane::makeKeyPitches (c.scl, c.kbm, table, description, error));
    // Searching backwards from position 0 can match only there, which makes this a "starts with"
    // test.
    EXPECT_EQ (error.rfind (c.expected, 0), 0u) << "message: " << error;
    // Comparing the whole struct also catches a table partly filled before the error was found.
    EXPECT_EQ (std::memcmp (&table, &before, sizeof (table)), 0);
    EXPECT_EQ (description, "kept");
}

const char* const kbmHeader = "12\n0\n127\n60\n69\n440\n12\n";

INSTANTIATE_TEST_SUITE_P (
    Files,
    BrokenTuningFile,
    testing::Values (
        BrokenFile{ "empty scale", "", "", "scale, line 1:" },
        BrokenFile{ "count zero", "none\n0\n", "", "scale, line 2: the scale has no pitches" },
        BrokenFile{ "no count", "! only a comment\ndescription\n", "", "scale, line 3:" },
        BrokenFile{ "zero ratio", "x\n2\n0/1\n2/1\n", "", "scale, line 3:" },
        BrokenFile{ "negative ratio", "x\n2\n3/2\n-2/1\n", "", "scale, line 4:" },
        BrokenFile{ "zero denominator", "x\n1\n3/0\n", "", "scale, line 3:" },
        BrokenFile{ "too few pitches", "x\n3\n100.0\n2/1\n", "", "scale, line 2:" },
        BrokenFile{ "too many pitches", "x\n1\n100.0\n2/1\n", "", "scale, line 4:" },
        BrokenFile{ "1025 degrees", "x\n1025\n", "", "scale, line 2: more than 1024" },
        BrokenFile{ "infinite cents", "x\n2\ninf.0\n2/1\n", "", "scale, line 3:" },
        BrokenFile{ "cents out of range", "x\n1\n1.0e999\n", "", "scale, line 3:" },
        BrokenFile{ "not a number", "x\n1\nfifth\n", "", "scale, line 3:" },
        BrokenFile{ "mapping past the scale", nineteen, "3\n0\n127\n60\n60\n261.6\n3\n0\n20\n1\n",
                    "keyboard mapping, line 9:" },
        BrokenFile{ "octave degree past the scale", twelveCents, "12\n0\n127\n60\n60\n261.6\n13\n",
                    "keyboard mapping, line 7:" },
        BrokenFile{ "more entries than the map size", twelveCents,
                    "1\n0\n127\n60\n60\n261.6\n0\n0\n1\n", "keyboard mapping, line 9:" },
        BrokenFile{ "non-finite frequency", twelveCents, "0\n0\n127\n60\n60\nnan\n0\n",
                    "keyboard mapping, line 6:" },
        BrokenFile{ "zero frequency", twelveCents, "0\n0\n127\n60\n60\n0\n0\n",
                    "keyboard mapping, line 6:" },
        BrokenFile{ "note past 127", twelveCents, "! c\n0\n0\n128\n60\n60\n261.6\n0\n",
                    "keyboard mapping, line 4:" },
        BrokenFile{ "header cut short", twelveCents, "0\n0\n127\n60\n",
                    "keyboard mapping, line 5:" },
        BrokenFile{ "bad mapping entry", twelveCents, "2\n0\n127\n60\n60\n261.6\n0\n0\ny\n",
                    "keyboard mapping, line 9:" },
        BrokenFile{ "reference key unmapped", twelveCents,
                    "12\n0\n127\n60\n61\n440.0\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n",
                    "keyboard mapping, line 5:" }),
    [] (const testing::TestParamInfo<BrokenFile>& info)
    {
        // GoogleTest wants names free of spaces and punctuation, so "1025 degrees" becomes
        // "1025degrees". The cast keeps isalnum defined for characters that are negative as plain
        // char.
        std::string name;
        for (const char* c = info.param.what; *c != 0; ++c)
            if (std::isalnum ((unsigned char) *c))
                name += *c;
        return name;
    });

TEST (Tuning, TheExchangeHandsOverEachNewTableOnce)
{
    orvane::TuningExchange exchange;
    // Starts as a different table, with key 61 at about 60.63, so the 61.0 read below can only
    // have come from fetch.
    KeyPitches taken = tableFor (nineteen);
    ASSERT_TRUE (exchange.fetch (taken));
    EXPECT_EQ (taken.pitch[61], 61.0f); // the standard table it starts with
    // With nothing published since the last fetch, there is nothing to take.
    EXPECT_FALSE (exchange.fetch (taken));

    exchange.publish (tableFor (nineteen));
    ASSERT_TRUE (exchange.fetch (taken));
    EXPECT_EQ (taken.octaveKeys, 19);
    EXPECT_NEAR (taken.pitch[61], 60.0f + 12.0f / 19.0f, 1.0e-5f);
}
