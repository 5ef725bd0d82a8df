/*
 * Runs the render tool with bad command lines and checks how it refuses them, then checks the few
 * options that work without files. A table holds each bad command line with placeholders for paths
 * and a phrase its message must contain. For each row the main test makes a new temporary folder,
 * fills it with sample inputs, swaps the placeholders for real paths and runs the tool. The folder
 * listing taken before the run is compared with the one after it, so a leftover file fails the
 * test.
 */
#include "tools/RenderHarness.h"

using namespace render_test;

namespace
{
/** A state blob as the framework wraps one: marker, XML length, the XML, a zero byte. */
std::vector<std::uint8_t> stateBlob (const std::string& xml)
{
    // The stored length counts the closing zero byte as well as the XML, hence size + 1, and goes
    // out lowest byte first. For 300 bytes of XML the length is 301 = 0x12D, written as 2D 01 00
    // 00; the cast keeps only the low eight bits of each shift.
    std::vector<std::uint8_t> blob { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back ((std::uint8_t) ((xml.size() + 1) >> shift));
    blob.insert (blob.end(), xml.begin(), xml.end());
    blob.push_back (0);
    return blob;
}

/** The inputs a case can name, written into its own folder before the run. */
struct Inputs
{
    // Writes the files first and lists the folder last. A new input file has to be written before
    // that listing, or the comparison after the run would report it as left behind by the tool.
    explicit Inputs (const TempDir& dir) : folder (dir.path)
    {
        writeBytes (dir / "notes.txt", { 'n', 'o', 't', ' ', 'M', 'I', 'D', 'I', '\n' });

        auto truncated = readText (fixtures / "tempo-change.mid");
        // 40 bytes keep the whole 14-byte MIDI header, so the file starts out as real MIDI and is
        // refused for what is cut off after it.
        truncated.resize (40);
        writeBytes (dir / "truncated.mid", { truncated.begin(), truncated.end() });

        // Format 2, one track holding only its end marker.
        writeBytes (dir / "format2.mid",
                    { 'M',  'T', 'h', 'd', 0,   0, 0, 6, 0, 2, 0,    1,    1,
                      0xe0, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0 });

        // This state lacks the marker, while the next one has the marker and nothing after it, not
        // even a length.
        writeBytes (dir / "garbage.state",
                    { 'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e' });
        writeBytes (dir / "short.state", { 'V', 'C', '2', '!' });
        writeBytes (dir / "other.state",
                    stateBlob ("<?xml version=\"1.0\"?><Other program=\"1\"/>"));
        // The marker and length are correct here, so only the XML itself, cut off inside an
        // attribute, can be the reason for the refusal.
        writeBytes (dir / "broken.state", stateBlob ("<Orvane program=\"1\"><PARAM id="));

        const auto text = [] (const std::string& t)
        { return std::vector<std::uint8_t> (t.begin(), t.end()); };
        writeBytes (dir / "good.scl", text ("quarter tones\n1\n2/1\n"));
        writeBytes (dir / "broken.scl", text ("! a comment\nbroken\n2\n3/2\n0/1\n"));
        writeBytes (dir / "broken.kbm", text ("1\n0\n127\n60\n60\nwarm\n0\n0\n"));

        names = dir.entries();
    }

    /** Replaces {mid}, {out} and {dir} in an argument. */
    std::string expand (std::string arg) const
    {
        const std::pair<std::string, std::string> keys[] {
            { "{mid}", (fixtures / "tempo-change.mid").string() },
            { "{out}", (folder / "out.wav").string() },
            { "{dir}", folder.string() },
        };
        // The search restarts at the beginning after each replacement, so repeated keys are all
        // replaced. A value must not contain its own key, or the inner loop would never end.
        // "{dir}/absent.mid" becomes the folder's path followed by "/absent.mid"; text without a
        // key passes through unchanged.
        for (const auto& [key, value] : keys)
            for (size_t at; (at = arg.find (key)) != std::string::npos;)
                arg.replace (at, key.size(), value);
        return arg;
    }

    fs::path folder;
    std::vector<std::string> names; ///< what the folder holds before the run
};

// One row of the table. The arguments keep their placeholders because the folder they point to
// does not exist until the test runs.
struct ErrorCase
{
    // Names the row in a failure report; it is never compared with anything.
    const char* what;
    std::vector<std::string> args;
    const char* phrase; ///< must appear in the one-line message
};

// Apart from the fault under test, a row's arguments should be valid, or another message could
// come first. Numeric limits are probed just outside: 7999 and 384001 for 8000..384000, 0 and
// 65537 for 1..65536, index 50 for presets 0..49. Tempo uses 400 itself, since that bound is
// exclusive.
const std::vector<ErrorCase> errorCases {
    { "MIDI file missing", { "{dir}/absent.mid", "{out}" }, "no such file" },
    { "MIDI path is a folder", { "{dir}", "{out}" }, "is a directory" },
    { "text, not MIDI", { "{dir}/notes.txt", "{out}" }, "not a Standard MIDI File" },
    { "truncated MIDI", { "{dir}/truncated.mid", "{out}" }, "not a Standard MIDI File" },
    { "MIDI format 2", { "{dir}/format2.mid", "{out}" }, "format 2" },
    { "unknown preset name",
      { "--preset", "Warm Fuzzy Pad", "{mid}", "{out}" },
      "unknown preset \"Warm Fuzzy Pad\"" },
    { "preset index past the bank", { "--preset", "50", "{mid}", "{out}" }, "unknown preset 50" },
    { "unknown parameter",
      { "--param", "wobble=1", "{mid}", "{out}" },
      "unknown parameter \"wobble\"" },
    { "parameter ids are exact",
      { "--param", "Cutoff=800", "{mid}", "{out}" },
      "unknown parameter \"Cutoff\"" },
    { "param without =", { "--param", "cutoff", "{mid}", "{out}" }, "expected ID=VALUE" },
    { "value not a number",
      { "--param", "cutoff=bright", "{mid}", "{out}" },
      "cutoff=bright: not a value for Cutoff (20 Hz .. 20.00 kHz)" },
    { "value NaN", { "--param", "reso=nan", "{mid}", "{out}" }, "reso=nan: not a value" },
    { "value with another unit", { "--param", "cutoff=800 ms", "{mid}", "{out}" }, "not a value" },
    { "value with trailing text", { "--param", "cutoff=800Hz!", "{mid}", "{out}" }, "not a value" },
    { "value outside the range",
      { "--param", "cutoff=5", "{mid}", "{out}" },
      "cutoff=5: outside 20 Hz .. 20.00 kHz" },
    { "percent past 100", { "--param", "reso=140", "{mid}", "{out}" }, "outside 0 % .. 100 %" },
    { "choice name absent",
      { "--param", "ftype=NOTCH", "{mid}", "{out}" },
      "ftype has no item \"NOTCH\"" },
    { "choice index past the list",
      { "--param", "ftype=4", "{mid}", "{out}" },
      "item index outside 0..3" },
    { "sample rate too low",
      { "--sample-rate", "7999", "{mid}", "{out}" },
      "sample rate must be a whole number in 8000..384000" },
    { "sample rate too high", { "--sample-rate", "384001", "{mid}", "{out}" }, "8000..384000" },
    { "sample rate not a number", { "--sample-rate", "fast", "{mid}", "{out}" }, "not a number" },
    { "block of 0",
      { "--block", "0", "{mid}", "{out}" },
      "block size must be a whole number in 1..65536" },
    { "block too large", { "--block", "65537", "{mid}", "{out}" }, "1..65536" },
    { "tempo the processor would ignore",
      { "--bpm", "400", "{mid}", "{out}" },
      "strictly between 20 and 400" },
    { "state file missing", { "--state", "{dir}/absent.state", "{mid}", "{out}" }, "no such file" },
    { "state file of garbage",
      { "--state", "{dir}/garbage.state", "{mid}", "{out}" },
      "would be ignored" },
    { "state file too short",
      { "--state", "{dir}/short.state", "{mid}", "{out}" },
      "would be ignored" },
    { "state of another plug-in",
      { "--state", "{dir}/other.state", "{mid}", "{out}" },
      "ignored by the processor: its root element is <Other>" },
    { "state XML broken",
      { "--state", "{dir}/broken.state", "{mid}", "{out}" },
      "XML is not well-formed" },
    { "scale file missing", { "--scl", "{dir}/absent.scl", "{mid}", "{out}" }, "no such file" },
    { "scale with a zero ratio",
      { "--scl", "{dir}/broken.scl", "{mid}", "{out}" },
      "broken.scl: scale, line 5: the ratio \"0/1\" is zero or negative" },
    { "mapping with a word for its frequency",
      { "--scl", "{dir}/good.scl", "--kbm", "{dir}/broken.kbm", "{mid}", "{out}" },
      "broken.kbm: keyboard mapping, line 6:" },
    { "mapping without a scale",
      { "--kbm", "{dir}/broken.kbm", "{mid}", "{out}" },
      "--kbm needs a scale" },
    { "unknown option", { "--loud", "{mid}", "{out}" }, "unknown option --loud" },
    { "no arguments", {}, "missing arguments" },
    { "no output file", { "{mid}" }, "missing argument: the output WAV file" },
    { "option without its value", { "{mid}", "{out}", "--preset" }, "--preset needs a value" },
    { "a third file", { "{mid}", "{out}", "{dir}/more.wav" }, "unexpected argument" },
    { "--seconds and --tail",
      { "--seconds", "2", "--tail", "1", "{mid}", "{out}" },
      "--seconds and --tail both given" },
    { "negative seconds",
      { "--seconds", "-1", "{mid}", "{out}" },
      "must be finite and not negative" },
    { "negative tail", { "--tail", "-0.5", "{mid}", "{out}" }, "must be finite and not negative" },
    { "infinite tail", { "--tail", "inf", "{mid}", "{out}" }, "must be finite and not negative" },
    { "NaN seconds", { "--seconds", "nan", "{mid}", "{out}" }, "must be finite and not negative" },
    { "seconds not a number",
      { "--seconds", "long", "{mid}", "{out}" },
      "not a number of seconds" },
    { "output folder missing", { "{mid}", "{dir}/nowhere/out.wav" }, "does not exist" },
    { "state folder missing",
      { "--save-state", "{dir}/nowhere/s.state", "{mid}", "{out}" },
      "does not exist" },
    { "unknown demo phrase",
      { "--write-phrase", "polka", "{dir}/p.mid" },
      "unknown phrase \"polka\"" },
};
} // namespace

TEST (RenderErrors, EachBadInputExitsWithTwoAndOneLineAndWritesNothing)
{
    // The checks are all EXPECT, so a failing row is reported and the remaining rows still run.
    for (const auto& c : errorCases)
    {
        SCOPED_TRACE (c.what);
        TempDir dir;
        const Inputs inputs (dir);

        std::vector<std::string> args;
        for (const auto& arg : c.args)
            args.push_back (inputs.expand (arg));

        const auto run = runRender (args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_NE (run.err.find (c.phrase), std::string::npos) << run.err;
        // Exactly one newline means the message is a single, finished line; a usage text printed
        // after it would fail here.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;
        // No WAV, no state, no temporary file left behind.
        EXPECT_EQ (dir.entries(), inputs.names);
    }
}

TEST (RenderErrors, AnExistingOutputSurvivesAFailedRender)
{
    TempDir dir;
    const auto out = dir / "out.wav";
    writeBytes (out, { 'o', 'l', 'd' });
    // The MIDI file and output path are good, so only the parameter value can stop this run. The
    // old content must survive, and the listing shows that no partial file was left beside it.
    const auto run = runRender (
        { "--param", "cutoff=bright", (fixtures / "tempo-change.mid").string(), out.string() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (readText (out), "old");
    EXPECT_EQ (dir.entries(), std::vector<std::string> { "out.wav" });
}

TEST (RenderErrors, HelpAndListNeedNoFiles)
{
    const auto help = runRender ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.out.find ("usage: orvane-render"), std::string::npos);

    // Only the exit code matters here: --quiet must not turn the listing into an error.
    EXPECT_EQ (runRender ({ "--list-presets", "--quiet" }).exitCode, 0);
}

// The version the build was given once, in project(), is the one the tool reports.
TEST (RenderErrors, VersionIsTheProjectsAndNeedsNoFiles)
{
    const auto version = runRender ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The whole output is compared, including the final newline, so any extra text fails.
    EXPECT_EQ (version.out, std::string ("orvane-render ") + ORVANE_VERSION + "\n");
    EXPECT_EQ (version.err, "");
}
