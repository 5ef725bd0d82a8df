#include "tools/RenderHarness.h"

#include <map>

using namespace render_test;

// tempo-change.mid (96 bytes, written by hand): format 1, 480 ticks per quarter note.
//   track 0: 120 bpm at tick 0, 60 bpm from tick 960 (= 1.0 s); end of track at 1.0 s
//   track 1: a track name and a GM-on sysex at tick 0 (neither may reach the synth),
//            A4 (69, 440 Hz) on at tick 480 = 0.5 s, off at tick 960 = 1.0 s,
//            A3 (57, 220 Hz) on at tick 1440 = 2.0 s (1.5 s if the tempo change were lost),
//            off by running-status velocity 0 at tick 1920 = 3.0 s, end of track there.
// So the default length is 3.0 s + the 3 s tail.
namespace
{
const std::string fixture = (fixtures / "tempo-change.mid").string();

constexpr double firstOnSeconds = 0.5, firstOffSeconds = 1.0;
constexpr double secondOnSeconds = 2.0, secondOffSeconds = 3.0;
constexpr double defaultLengthSeconds = 6.0;

// Everything that delays or smears the dry signal, switched off, so that sound starts on the
// very sample of its note-on. The sampler grit (crush) is off by default.
const std::vector<std::string> dryChain { "--param", "tape=0", "--param", "ens=0",
                                          "--param", "dmix=0", "--param", "rmix=0" };

// A single steady sine per note: no second oscillator, no drift.
const std::vector<std::string> pureSine { "--param",   "o1wave=SINE", "--param",
                                          "o2level=0", "--param",     "drift=0" };

std::vector<std::string> operator+ (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

size_t frameAt (double seconds, int sampleRate)
{
    return (size_t) std::llround (seconds * sampleRate);
}

Wav renderFixture (const TempDir& dir,
                   const std::vector<std::string>& options,
                   const std::string& name = "out.wav")
{
    const auto out = (dir / name).string();
    const auto run = runRender (options + std::vector<std::string> { "--quiet", fixture, out });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    auto wav = readWav (out);
    EXPECT_TRUE (wav.isValid) << "not a 32-bit float stereo WAV: " << out;
    return wav;
}
} // namespace

TEST (RenderEndToEnd, SineNotesStartOnTheirSamplesAtTheirPitchAndEndInSilence)
{
    struct Grid
    {
        int sampleRate, blockSize;
    };
    // Block sizes that put the note-ons mid-block, on a block edge and inside one huge block.
    for (const auto grid : { Grid { 48000, 512 }, Grid { 44100, 100 }, Grid { 96000, 4096 } })
    {
        SCOPED_TRACE (std::to_string (grid.sampleRate) + " Hz, block "
                      + std::to_string (grid.blockSize));
        const int sr = grid.sampleRate;
        TempDir dir;
        const auto wav = renderFixture (
            dir, dryChain + pureSine
                     + std::vector<std::string> { "--sample-rate", std::to_string (sr), "--block",
                                                  std::to_string (grid.blockSize) });
        ASSERT_TRUE (wav.isValid);
        EXPECT_EQ (wav.sampleRate, sr);
        EXPECT_EQ (wav.frames(), frameAt (defaultLengthSeconds, sr));
        EXPECT_TRUE (allFinite (wav));

        // Onsets: the first sound of each note on the sample of its note-on, the second one
        // where the file's tempo map puts it.
        EXPECT_EQ (firstNonZero (wav), (long) frameAt (firstOnSeconds, sr));
        EXPECT_EQ (firstNonZero (wav, frameAt (1.5, sr)), (long) frameAt (secondOnSeconds, sr));

        EXPECT_NEAR (zeroCrossingHz (wav, frameAt (0.6, sr), frameAt (0.95, sr)), 440.0, 0.05);
        EXPECT_NEAR (zeroCrossingHz (wav, frameAt (2.2, sr), frameAt (2.9, sr)), 220.0, 0.05);
        EXPECT_GT (peak (wav, frameAt (0.6, sr), frameAt (0.95, sr)), 0.05f);

        // The default release is 0.3 s; half a second after each note-off all is exactly quiet.
        EXPECT_EQ (peak (wav, frameAt (firstOffSeconds + 0.5, sr), frameAt (secondOnSeconds, sr)),
                   0.0f);
        EXPECT_EQ (peak (wav, frameAt (secondOffSeconds + 0.5, sr)), 0.0f);
    }
}

TEST (RenderEndToEnd, AScalaScaleRetunesTheNotes)
{
    TempDir dir;
    const auto scl = dir / "19edo.scl";
    std::string text = "! 19edo.scl\n19 equal steps of the octave\n19\n";
    for (int degree = 1; degree < 19; ++degree)
        text += std::to_string (1200.0 * degree / 19.0) + "\n";
    text += "2/1\n";
    writeBytes (scl, { text.begin(), text.end() });

    const auto wav =
        renderFixture (dir, dryChain + pureSine + std::vector<std::string> { "--scl", scl.string() });
    ASSERT_TRUE (wav.isValid);
    // Key 60 is degree 0 at 261.6256 Hz: key 69 is nine steps up, key 57 three down.
    const double middleC = 440.0 * std::exp2 (-9.0 / 12.0);
    constexpr int sr = 48000;
    EXPECT_NEAR (zeroCrossingHz (wav, frameAt (0.6, sr), frameAt (0.95, sr)),
                 middleC * std::exp2 (9.0 / 19.0), 0.05);
    EXPECT_NEAR (zeroCrossingHz (wav, frameAt (2.2, sr), frameAt (2.9, sr)),
                 middleC * std::exp2 (-3.0 / 19.0), 0.05);
}

TEST (RenderEndToEnd, TheTuningAndMpeTravelInTheSavedState)
{
    TempDir dir;
    const auto scl = dir / "quarter.scl";
    const std::string text = "! quarter.scl\nquarter tones\n2\n50.0\n2/1\n";
    writeBytes (scl, { text.begin(), text.end() });
    const auto state = dir / "tuned.state";

    renderFixture (dir,
                   dryChain + pureSine
                       + std::vector<std::string> { "--scl", scl.string(), "--mpe", "--save-state",
                                                    state.string() },
                   "direct.wav");
    const auto saved = readText (state);
    EXPECT_NE (saved.find ("<TUNING scl=\"! quarter.scl"), std::string::npos);
    EXPECT_NE (saved.find ("<MPE enabled=\"1\""), std::string::npos);

    // The state alone, without the scale file, sounds the same, bit for bit.
    fs::remove (scl);
    renderFixture (dir, std::vector<std::string> { "--state", state.string() }, "restored.wav");
    EXPECT_EQ (readText (dir / "direct.wav"), readText (dir / "restored.wav"));
}

TEST (RenderEndToEnd, PresetsStartDryNotesOnTheSampleOfTheNoteOn)
{
    for (const std::string preset : { "Cold Bass Machine", "Synth Brass 84", "Crystal Piano" })
    {
        SCOPED_TRACE (preset);
        TempDir dir;
        const auto wav =
            renderFixture (dir, dryChain + std::vector<std::string> { "--preset", preset });
        ASSERT_TRUE (wav.isValid);
        EXPECT_EQ (wav.frames(), frameAt (defaultLengthSeconds, 48000));
        EXPECT_TRUE (allFinite (wav));
        EXPECT_EQ (firstNonZero (wav), (long) frameAt (firstOnSeconds, 48000));
        EXPECT_GT (peak (wav), 0.01f);
        EXPECT_LE (peak (wav), 1.0f); // the output stage's soft clip meets 1 and stays there

        // Each preset's release (at most 0.6 s) is over well before the last second.
        EXPECT_EQ (peak (wav, frameAt (defaultLengthSeconds - 1.0, 48000)), 0.0f);
    }
}

TEST (RenderEndToEnd, ArpeggiatorStepsFollowTheTempoGiven)
{
    // Pulse Sequence plays 1/16 steps; with a short gate and release each step is a separate
    // burst. A sixteenth is 60 / bpm / 4 seconds: 6000 samples at 120 bpm, 12000 at 60.
    const auto arp =
        dryChain + std::vector<std::string> { "--preset",    "Pulse Sequence", "--param",
                                              "arpgate=50", "--param",        "ar=0.001" };
    std::map<int, std::vector<long>> expected {
        { 120, { 24000, 30000, 36000, 42000 } },
        { 60, { 24000, 36000 } },
    };
    for (const auto& [bpm, starts] : expected)
    {
        SCOPED_TRACE (std::to_string (bpm) + " bpm");
        TempDir dir;
        const auto wav =
            renderFixture (dir, arp + std::vector<std::string> { "--bpm", std::to_string (bpm) });
        ASSERT_TRUE (wav.isValid);
        EXPECT_EQ (onsets (wav, 0, frameAt (firstOffSeconds, 48000), 200), starts);
    }
}

TEST (RenderEndToEnd, SameInputsGiveBitIdenticalFiles)
{
    TempDir dir;
    // Drift, unison, ensemble and reverb: everything that draws on the random sources.
    const std::vector<std::string> options { "--preset", "Cold Strings 83" };
    renderFixture (dir, options, "first.wav");
    renderFixture (dir, options, "second.wav");
    const auto first = readText (dir / "first.wav");
    EXPECT_GT (first.size(), 2'000'000u);
    EXPECT_TRUE (first == readText (dir / "second.wav"));
}

TEST (RenderEndToEnd, BlockSizeDoesNotChangeTheSound)
{
    // An arpeggio through ensemble (phaser), ping-pong echo and plate: sample-accurate events
    // and per-sample smoothing leave only float rounding to differ. The cassette sits out of
    // this exact comparison: its drift and hiss draw on the engine's shared random state, as
    // does the LFO's sample-and-hold once per LFO cycle inside the per-sample loop, so which
    // draw each gets depends on where the calls split. The level check below covers it.
    struct Chain
    {
        std::vector<std::string> options;
        bool isExact;
    };
    const std::vector<Chain> chains {
        { { "--preset", "Night Train Arp", "--param", "tape=0" }, true },
        { { "--preset", "Night Train Arp" }, false },
    };

    for (const auto& chain : chains)
    {
        SCOPED_TRACE (chain.isExact ? "without the cassette" : "whole chain");
        TempDir dir;
        const auto reference = renderFixture (
            dir, chain.options + std::vector<std::string> { "--block", "512" }, "512.wav");
        ASSERT_TRUE (reference.isValid);
        ASSERT_GT (peak (reference), 0.01f);

        for (const std::string block : { "1", "4096", "65536" })
        {
            SCOPED_TRACE ("block " + block);
            const auto wav = renderFixture (
                dir, chain.options + std::vector<std::string> { "--block", block }, block + ".wav");
            ASSERT_EQ (wav.frames(), reference.frames());

            if (chain.isExact)
                EXPECT_LT (worstDifference (wav, reference), 1.0e-4f);
            else
                EXPECT_NEAR (rms (wav) / rms (reference), 1.0, 0.02);
        }
    }
}

TEST (RenderEndToEnd, LengthIsTheLastEventPlusTailOrTheSecondsGiven)
{
    struct Case
    {
        std::vector<std::string> options;
        size_t frames;
    };
    const std::vector<Case> cases {
        { {}, 288000 },                  // 3.0 s + 3 s
        { { "--tail", "0.5" }, 168000 }, // 3.0 s + 0.5 s
        { { "--tail", "0" }, 144000 },
        { { "--seconds", "1.25" }, 60000 }, // cuts the file short
        { { "--seconds", "0.00001" }, 0 },  // round (0.48) samples
        { { "--seconds", "10", "--sample-rate", "8000" }, 80000 },
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        const auto wav = renderFixture (dir, c.options);
        EXPECT_TRUE (wav.isValid);
        EXPECT_EQ (wav.frames(), c.frames);
    }
}

TEST (RenderEndToEnd, PresetStateAndParamsApplyInThatOrderWhateverTheCommandLine)
{
    TempDir dir;
    const auto state = (dir / "pad.state").string();

    // --param first on the command line must still land after the preset.
    const auto edited = renderFixture (
        dir, { "--param", "cutoff=700", "--preset", "Black Velvet Pad", "--save-state", state },
        "edited.wav");
    const auto blob = readText (state);
    ASSERT_GT (blob.size(), 9u);
    EXPECT_EQ (blob.compare (0, 4, "VC2!"), 0);
    EXPECT_NE (blob.find ("program=\"13\""), std::string::npos);
    // Set through the normalised host value, as a host would, so 700 comes back within a hair.
    const auto cutoffAt = blob.find ("id=\"cutoff\" value=\"");
    ASSERT_NE (cutoffAt, std::string::npos);
    EXPECT_NEAR (std::stod (blob.substr (cutoffAt + 19)), 700.0, 0.01);

    // The state file comes after the preset, so it wins over preset 0 here.
    const auto restored =
        renderFixture (dir, { "--state", state, "--preset", "0" }, "restored.wav");
    EXPECT_TRUE (readText (dir / "edited.wav") == readText (dir / "restored.wav"));

    // And the preset alone sounds different: the cutoff edit was not lost.
    renderFixture (dir, { "--preset", "Black Velvet Pad" }, "plain.wav");
    EXPECT_FALSE (readText (dir / "plain.wav") == readText (dir / "edited.wav"));
}

TEST (RenderEndToEnd, AStateWhoseRootDiffersOnlyInCaseIsLoaded)
{
    TempDir dir;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<orvane program=\"0\"><PARAM id=\"volume\" value=\"-30.0\"/></orvane>";
    std::vector<std::uint8_t> blob { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back ((std::uint8_t) ((xml.size() + 1) >> shift));
    blob.insert (blob.end(), xml.begin(), xml.end());
    blob.push_back (0);
    writeBytes (dir / "quiet.state", blob);

    const auto loud = renderFixture (dir, {}, "loud.wav");
    const auto quiet =
        renderFixture (dir, { "--state", (dir / "quiet.state").string() }, "quiet.wav");
    // -30 dB against the default -6 dB: 24 dB down, a factor of about 16.
    EXPECT_NEAR (peak (quiet) / peak (loud), std::pow (10.0, -24.0 / 20.0), 0.02);
}

TEST (RenderEndToEnd, ChoiceItemNamesAndIndicesAreTheSameSetting)
{
    TempDir dir;
    renderFixture (dir, { "--param", "o1wave=sine", "--param", "ftype=BP", "--param", "o1oct=+1" },
                   "names.wav");
    renderFixture (dir, { "--param", "o1wave=3", "--param", "ftype=2", "--param", "o1oct=3" },
                   "indices.wav");
    renderFixture (dir, {}, "defaults.wav");
    EXPECT_TRUE (readText (dir / "names.wav") == readText (dir / "indices.wav"));
    EXPECT_FALSE (readText (dir / "names.wav") == readText (dir / "defaults.wav"));
}

TEST (RenderEndToEnd, ListPresetsPrintsIndexCategoryAndNameOfEveryProgram)
{
    const auto run = runRender ({ "--list-presets" });
    EXPECT_EQ (run.exitCode, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.out.find ('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back (run.out.substr (at, end - at));
    ASSERT_EQ (lines.size(), 50u);
    EXPECT_EQ (lines[0], "0\tInit\tInit");
    EXPECT_EQ (lines[1], "1\tBass\tCold Bass Machine");
    EXPECT_EQ (lines[44], "44\tArp\tPulse Sequence");
    EXPECT_EQ (lines[49], "49\tFX\tSiren Tears");
}

TEST (RenderEndToEnd, SummaryLineGivesLengthPeakAndSpeedUnlessQuiet)
{
    TempDir dir;
    const auto out = (dir / "out.wav").string();
    const auto run = runRender ({ "--param", "volume=-30", fixture, out });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.empty()) << run.err; // no progress when stderr is not a terminal
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_NE (run.out.find ("6.000 s (288000 samples at 48000 Hz)"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("dBFS"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("x real time"), std::string::npos) << run.out;

    const auto quiet = runRender ({ "--quiet", fixture, out });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.out.empty() && quiet.err.empty());
}

TEST (RenderEndToEnd, EveryDemoPhraseRendersToSound)
{
    for (const std::string kind :
         { "bass", "lead", "chords", "keys", "stabs", "bells", "held", "fx" })
    {
        SCOPED_TRACE (kind);
        TempDir dir;
        const auto midi = (dir / "phrase.mid").string(), out = (dir / "out.wav").string();
        ASSERT_EQ (runRender ({ "--write-phrase", kind, midi }).exitCode, 0);
        const auto run =
            runRender ({ "--quiet", "--preset", "Glass Arp", "--tail", "0.5", midi, out });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto wav = readWav (out);
        EXPECT_GT (wav.frames(), 48000u * 3);
        EXPECT_GT (peak (wav), 0.01f);
    }
}
