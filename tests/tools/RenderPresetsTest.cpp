/*
 * Drives the render tool as a child process and judges it by exit code, console text and the files
 * it leaves. Tests that touch user presets first create a PresetFolder, whose environment variable
 * the child inherits, then render through renderTo. Sounds are compared as whole file contents, so
 * two renders match only if header and samples agree byte for byte.
 */
#include "tools/RenderHarness.h"

#include <cstdlib>

using namespace render_test;

// The command line reaches the user's presets as the browser does, and writes one.
namespace
{
const std::string fixture = (fixtures / "tempo-change.mid").string();

/** Points the tool at a presets folder of the test's own while it lives. */
struct PresetFolder
{
    PresetFolder() { setenv ("ORVANE_PRESET_DIR", dir.path.c_str(), 1); }
    // The variable is pointed at another path rather than unset, so a later run in this process
    // does not fall back to the tool's own choice of folder. This body runs before dir is
    // destroyed.
    ~PresetFolder() { setenv ("ORVANE_PRESET_DIR", (fs::temp_directory_path() / "orvane-no-presets").c_str(), 1); }
    TempDir dir;
};

// Takes options by value because the common arguments are appended to that copy: two seconds of
// the same MIDI file, with the output path last.
RunResult renderTo (const fs::path& out, std::vector<std::string> options)
{
    options.insert (options.end(), { "--quiet", "--seconds", "2", fixture, out.string() });
    return runRender (options);
}
} // namespace

TEST (RenderPresets, ASavedPresetPlaysBackTheSameSoundByFileAndByName)
{
    PresetFolder presets;
    const auto original = presets.dir / "original.wav";
    // The overrides make the sound differ from the plain factory preset, so a save that dropped
    // them would show up in the comparison below.
    const auto direct = renderTo (original, { "--preset", "Cathedral Lead", "--param", "cutoff=800", "--param", "ftype=BP",
                                              "--save-preset", (presets.dir / "Night Lead.orvpreset").string() });
    ASSERT_EQ (direct.exitCode, 0) << direct.err;

    const auto text = readText (presets.dir / "Night Lead.orvpreset");
    EXPECT_NE (text.find ("name=\"Night Lead\""), std::string::npos);
    EXPECT_NE (text.find ("category=\"User\""), std::string::npos);

    // Four ways to the same preset: by path, by exact name, by name in another case, and by the
    // user: prefix.
    for (const auto& preset : { (presets.dir / "Night Lead.orvpreset").string(), std::string ("Night Lead"),
                                std::string ("night lead"), std::string ("user:Night Lead") })
    {
        SCOPED_TRACE (preset);
        const auto again = presets.dir / "again.wav";
        const auto run = renderTo (again, { "--preset", preset });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readText (again), readText (original)) << "sample for sample the same sound";
    }

    const auto list = runRender ({ "--list-presets" });
    EXPECT_NE (list.out.find ("\nuser\tUser\tNight Lead\n"), std::string::npos) << list.out;
    // The right side is the position of the newline that ends the line holding "49" and a tab. The
    // user entry's search text starts with that same newline, so equality means it follows
    // directly.
    EXPECT_EQ (list.out.find ("\nuser\t"), list.out.find ("49\t")  + list.out.substr (list.out.find ("49\t")).find ('\n')) << "after the factory presets";
}

TEST (RenderPresets, AFactoryNameWinsAndUserReachesTheUsersOwn)
{
    PresetFolder presets;
    const auto init = presets.dir / "Init.orvpreset";
    // The changed cutoff makes the user's Init distinguishable from the factory program of that
    // name.
    ASSERT_EQ (renderTo (presets.dir / "a.wav", { "--param", "cutoff=300", "--save-preset", init.string() }).exitCode, 0);

    const auto factory = renderTo (presets.dir / "factory.wav", { "--preset", "Init" });
    const auto plain = renderTo (presets.dir / "plain.wav", {});
    const auto user = renderTo (presets.dir / "user.wav", { "--preset", "user:Init" });
    ASSERT_EQ (factory.exitCode + plain.exitCode + user.exitCode, 0);
    EXPECT_EQ (readText (presets.dir / "factory.wav"), readText (presets.dir / "plain.wav"));
    EXPECT_EQ (readText (presets.dir / "user.wav"), readText (presets.dir / "a.wav"));
}

TEST (RenderPresets, BadPresetsStopWithOneLine)
{
    PresetFolder presets;
    const auto broken = presets.dir / "broken.orvpreset";
    writeBytes (broken, { '<', 'x' });
    // The second case names a factory preset, but the prefix limits the search to the user's
    // folder, which holds no such preset.
    for (const auto& [preset, phrase] : std::vector<std::pair<std::string, std::string>> {
             { "No Such Sound", "unknown preset \"No Such Sound\"" },
             { "user:Cathedral Lead", "unknown preset \"user:Cathedral Lead\"" },
             { (presets.dir / "missing.orvpreset").string(), "no such file" },
             { broken.string(), "not well-formed" } })
    {
        SCOPED_TRACE (preset);
        const auto out = presets.dir / "x.wav";
        const auto run = renderTo (out, { "--preset", preset });
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_NE (run.err.find (phrase), std::string::npos) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A rejected preset must not leave an output file behind.
        EXPECT_FALSE (fs::exists (out));
    }
}

TEST (RenderPresets, ListParamsGivesEveryParameterOnALine)
{
    const auto run = runRender ({ "--list-params" });
    ASSERT_EQ (run.exitCode, 0);
    // One newline per parameter, so adding or removing a parameter means changing this count.
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 66);
    EXPECT_NE (run.out.find ("cutoff\tFILTER\tCutoff\t20 Hz .. 20.00 kHz (20..20000 Hz)\n"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("o1wave\tOSC 1\tWave\tSAW|PULSE|TRI|SINE|VOX|METAL|WAVE\n"), std::string::npos);
    EXPECT_NE (run.out.find ("reso\tFILTER\tReso\t0 % .. 100 % (0..100 %)\n"), std::string::npos);
}
