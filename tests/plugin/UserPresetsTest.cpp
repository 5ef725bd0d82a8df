// The user's own preset files: every value comes back exactly, a file that is no preset is
// skipped with its reason, no typed name writes outside the folder, and no failed save costs the
// preset that was there.

#include "PluginFixtures.h"
#include "plugin/Presets.h"
#include "plugin/UserPresets.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace
{
/** A folder of its own for each test, removed afterwards. */
struct TempFolder
{
    // createTempFile only picks a name that is not in use yet, so the directory has to be made
    // here. The folder member is already initialised when this body runs, although it is declared
    // further down.
    TempFolder() { folder.createDirectory(); }
    // Runs as well when an ASSERT leaves the test early, so a failed test does not leave its files
    // behind.
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("orvane-preset-test");
};

// Takes a snapshot of the processor's current sound as a preset ready for savePresetFile. Values
// go in by their row in paramTable, the same index the tests use to compare them. The category is
// fixed to "Lead", which the round trip and state tests expect back.
orvane::UserPreset soundOf (OrvaneProcessor& processor, const juce::String& name)
{
    orvane::UserPreset preset;
    preset.name = name;
    preset.category = "Lead";
    for (int i = 0; i < orvane::numParams; ++i)
        preset.values[(size_t) i] = fixtures::getParam (processor, orvane::paramTable()[i].id);
    return preset;
}

// Passed to savePresetFile in place of its own way of opening a stream. The file argument is
// ignored, so nothing written here reaches the disk.
std::unique_ptr<juce::OutputStream> failingHalfWay (const juce::File&)
{
    // Takes 100 bytes, then the disk is full.
    struct Failing : juce::OutputStream
    {
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return written; }
        // Counts the bytes even of a write it refuses. Two writes of 60 bytes give 60, which
        // passes, then 120, which fails; as the count never goes down, each later write fails too.
        bool write (const void*, size_t n) override
        {
            written += (juce::int64) n;
            return written <= 100;
        }
        juce::int64 written = 0;
    };
    return std::make_unique<Failing>();
}
} // namespace

TEST (UserPresets, AllSixtySixValuesComeBackExactly)
{
    TempFolder temp;
    auto source = fixtures::makeProcessor();
    // A value a third of the way through each range (a choice lands on an item), so that none is
    // a default and the skewed rows are off their centre.
    const auto* table = orvane::paramTable();
    // A range from 0 to 1 gives 0.3333..., which has no short decimal form, so a file that kept
    // only a few digits would fail the exact comparison below.
    for (int i = 0; i < orvane::numParams; ++i)
        fixtures::setParam (*source, table[i].id, table[i].minValue + (table[i].maxValue - table[i].minValue) / 3.0f);

    const auto file = orvane::newPresetFile (temp.folder, "Round Trip");
    ASSERT_TRUE (orvane::savePresetFile (soundOf (*source, "Round Trip"), file, temp.folder).wasOk());

    juce::String why;
    const auto read = orvane::readPresetFile (file, &why);
    ASSERT_TRUE (read.has_value()) << why;
    EXPECT_EQ (read->name, "Round Trip");
    EXPECT_EQ (read->category, "Lead");

    // A fresh processor, so that what it holds after loading can only come from the file or its
    // own defaults. Both sides are then read through getParam, after any rounding a parameter does
    // when it is set, and must be equal to the last bit.
    auto target = fixtures::makeProcessor();
    target->loadUserPreset (*read);
    for (int i = 0; i < orvane::numParams; ++i)
        EXPECT_EQ (fixtures::getParam (*target, table[i].id), fixtures::getParam (*source, table[i].id)) << table[i].id;
}

TEST (UserPresets, ValuesAreCheckedAsAStateIs)
{
    // One document with each kind of odd value. "NaN" and "bright" are no usable numbers and leave
    // their rows at the default, 7 and -1e39 (beyond what a float can hold) end at the limits of
    // their ranges, and an unknown id is passed over without the preset being refused. Only rtype
    // is taken as written.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OrvanePreset version=\"1\" name=\"Odd\" category=\"Nowhere\">"
                             "<PARAM id=\"cutoff\" value=\"NaN\"/><PARAM id=\"reso\" value=\"7\"/>"
                             "<PARAM id=\"volume\" value=\"-1e39\"/><PARAM id=\"rtype\" value=\"3\"/>"
                             "<PARAM id=\"noSuchId\" value=\"1\"/><PARAM id=\"fenv\" value=\"bright\"/></OrvanePreset>";
    const auto preset = orvane::parsePreset (juce::MemoryBlock (text.data(), text.size()));
    ASSERT_TRUE (preset.has_value());
    EXPECT_EQ (preset->category, orvane::userCategory) << "an unknown category is the user's";

    auto expected = orvane::presetValues (0); // every row at its default
    expected[orvane::param::reso] = 1.0f;      // clamped
    expected[orvane::param::volume] = -30.0f;  // clamped
    expected[orvane::param::rtype] = 3.0f;
    for (int i = 0; i < orvane::numParams; ++i)
        EXPECT_EQ (preset->values[(size_t) i], expected[(size_t) i]) << orvane::paramTable()[i].id;
}

// One unreadable file and the words its rejection must contain. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct BadFile
{
    const char* name;
    std::string bytes;
    const char* reason; // part of what the user is told
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. Without it a failure would print the struct as raw bytes.
void PrintTo (const BadFile& c, std::ostream* os) { *os << c.name; }

class BadPresetFiles : public testing::TestWithParam<BadFile>
{
};

// Puts one good file in the folder and one bad file a level below it. The scan must go into
// subfolders, keep the good preset, and report the bad one by its path relative to the scanned
// folder.
TEST_P (BadPresetFiles, AreSkippedAndReportedWithTheSoundUnchanged)
{
    TempFolder temp;
    const auto& c = GetParam();
    auto good = fixtures::makeProcessor();
    ASSERT_TRUE (orvane::savePresetFile (soundOf (*good, "Good"), temp.folder.getChildFile ("good.orvpreset")).wasOk());
    temp.folder.getChildFile ("sub").createDirectory();
    const auto bad = temp.folder.getChildFile ("sub/bad.orvpreset");
    // replaceWithData deletes the file when given no bytes, so the empty case has to be made with
    // create().
    ASSERT_TRUE (c.bytes.empty() ? bad.create().wasOk() : bad.replaceWithData (c.bytes.data(), c.bytes.size()));

    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (7);
    const auto before = fixtures::getParam (*processor, "cutoff");

    const auto library = orvane::scanPresetLibrary (temp.folder);
    // ASSERT and not EXPECT, because the lines below index into both lists.
    ASSERT_EQ (library.presets.size(), 1u);
    EXPECT_EQ (library.presets[0].name, "Good");
    ASSERT_EQ (library.skipped.size(), 1);
    EXPECT_TRUE (library.skipped[0].startsWith ("sub/bad.orvpreset: ")) << library.skipped[0];
    EXPECT_TRUE (library.skipped[0].contains (c.reason)) << library.skipped[0];

    // Reading the same file directly must come to the same verdict as the scan.
    juce::String why;
    EXPECT_FALSE (orvane::readPresetFile (temp.folder.getChildFile ("sub/bad.orvpreset"), &why).has_value());
    EXPECT_EQ (processor->currentProgram.load(), 7);
    EXPECT_EQ (fixtures::getParam (*processor, "cutoff"), before);
}

// The doctype case is refused for having a document type at all, not for its syntax. In the
// oversized case the attribute alone is 1 << 20 = 1048576 bytes, exactly 1 MiB, and the markup
// around it takes the file over the limit. The lambda at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P (
    UserPresets,
    BadPresetFiles,
    testing::Values (BadFile { "Empty", "", "empty" },
                     BadFile { "NotXml", "cutoff = 800\n", "not well-formed" },
                     BadFile { "AnotherRoot", "<Orvane program=\"3\"/>", "root element" },
                     BadFile { "NoName", "<OrvanePreset version=\"1\"/>", "no name" },
                     BadFile { "Truncated", "<OrvanePreset name=\"Half\"><PARAM id=\"cutoff\" val", "not well-formed" },
                     BadFile { "WithADoctype", "<!DOCTYPE x [<!ENTITY e \"e\">]><OrvanePreset name=\"&e;\"/>", "document type" },
                     BadFile { "OverOneMebibyte", "<OrvanePreset name=\"Big\" c=\"" + std::string (1 << 20, 'x') + "\"/>", "1 MiB" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A name is kept whole inside the file; the file name made from it stays in the folder, is no
// hidden file, fits every file system and never takes another preset's file.
TEST (UserPresets, NoNameWritesOutsideTheFolder)
{
    TempFolder temp;
    // One level below the temporary folder, so that a name climbing out with "../" would leave
    // something where the count at the end sees it. It is not created here: the first save has to
    // do that.
    const auto inner = temp.folder.getChildFile ("Presets");
    auto processor = fixtures::makeProcessor();

    // Path separators, dot names, device names reserved on Windows, control characters, blanks and
    // names that are too long: 75 times "long" is 300 bytes, and the last one is 4 + 200 * 2 = 404
    // bytes in only 201 characters. The literal is split before "1" because a hex escape takes in
    // every hex digit that follows it.
    const juce::String names[] = { "../x", "../../etc/passwd", "a/b", "a\\b", "/abs", "..", ".", ".hidden",
                                   "CON", "con.txt", "Lpt1", "NUL ", "x:y*?<>|\"", "tab\there", "trailing. ",
                                   "", "   ", juce::String::repeatedString ("long", 75),
                                   juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 Piano \xe2\x84\x96" "1"),
                                   juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9") + juce::String::repeatedString (
                                       juce::String::fromUTF8 ("\xc3\xa9"), 200) };
    std::set<juce::String> files;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        const auto file = orvane::newPresetFile (inner, name);
        // isAChildOf accepts any depth; the next check narrows it to directly inside, so a
        // separator in a name may not make a subfolder either.
        EXPECT_TRUE (file.isAChildOf (inner));
        EXPECT_EQ (file.getParentDirectory(), inner);
        EXPECT_FALSE (file.getFileName().startsWithChar ('.'));
        // The usual limit for one file name, counted in bytes and not in characters.
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);
        // Shortening by bytes could cut a character in two, which would leave invalid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (file.getFileName().toRawUTF8(), 1000));

        // Saved before the next name is tried, so newPresetFile meets the files of all earlier
        // names. An empty name is replaced by "x" inside the preset, since a preset with no name
        // is refused on reading.
        ASSERT_TRUE (orvane::savePresetFile (soundOf (*processor, name.isEmpty() ? "x" : name), file, inner).wasOk());
        EXPECT_TRUE (files.insert (file.getFullPathName()).second) << "two presets, two files";
        // Names come back trimmed, "NUL " as "NUL". Blank ones have nothing left to compare.
        if (name.trim().isNotEmpty())
            EXPECT_EQ (orvane::readPresetFile (file)->name, name.trim()) << "the name itself is kept";
    }

    // Nothing but the presets themselves, all of them in the folder.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // One visible file for each name: an overwritten or hidden preset would make the count too
    // low, a leftover temporary file too high.
    EXPECT_EQ (inner.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), (int) std::size (names));

    // A target given from outside is refused too.
    EXPECT_TRUE (orvane::savePresetFile (soundOf (*processor, "x"), temp.folder.getChildFile ("out.orvpreset"), inner).failed());
}

TEST (UserPresets, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    TempFolder temp;
    auto processor = fixtures::makeProcessor();
    const auto file = temp.folder.getChildFile ("Lead.orvpreset");
    ASSERT_TRUE (orvane::savePresetFile (soundOf (*processor, "Old"), file, temp.folder).wasOk());
    const auto before = file.loadFileAsString();

    // Makes the second sound differ from the saved one, so that a partial or complete overwrite
    // would show in the file's text.
    fixtures::setParam (*processor, "cutoff", 300.0f);
    const auto halfWay = orvane::savePresetFile (soundOf (*processor, "New"), file, temp.folder, failingHalfWay);
    EXPECT_TRUE (halfWay.failed());
    EXPECT_TRUE (halfWay.getErrorMessage().contains ("left as it was")) << halfWay.getErrorMessage();
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    // A folder no one may write in. Root writes anywhere a permission bit allows nothing, so the
    // test takes a folder of the kernel's that refuses new files to everyone.
    auto readOnly = temp.folder.getChildFile ("locked");
    readOnly.createDirectory();
    if (geteuid() == 0)
        readOnly = juce::File ("/proc/self");
    else
        readOnly.setReadOnly (true, false);
    const auto locked = orvane::savePresetFile (soundOf (*processor, "New"), readOnly.getChildFile ("New.orvpreset"));
    EXPECT_TRUE (locked.failed());
    EXPECT_TRUE (locked.getErrorMessage().isNotEmpty());
    EXPECT_FALSE (readOnly.getChildFile ("New.orvpreset").exists());
    // Goes by the path under temp.folder because readOnly may point to /proc/self by now. The
    // checks above are EXPECTs, so this line is reached even when one of them fails.
    temp.folder.getChildFile ("locked").setReadOnly (false, false);
}

// Categories come first, then names without regard to case and with numbers compared by value. A
// plain text comparison would put "Preset 10" before "alpha", as capitals sort first, and before
// "preset 9", as '1' sorts before '9'. The entries are saved in another order than the one
// expected.
TEST (UserPresets, TheLibraryIsInBrowserOrder)
{
    TempFolder temp;
    auto processor = fixtures::makeProcessor();
    const std::pair<const char*, const char*> entries[] = { { "Preset 10", "Pad" }, { "preset 9", "Pad" }, { "Zed", "Bass" },
                                                            { "Mine", orvane::userCategory }, { "alpha", "Pad" } };
    for (const auto& [name, category] : entries)
    {
        auto preset = soundOf (*processor, name);
        preset.category = category;
        ASSERT_TRUE (orvane::savePresetFile (preset, orvane::newPresetFile (temp.folder, name)).wasOk());
    }

    const auto library = orvane::scanPresetLibrary (temp.folder);
    std::vector<juce::String> order;
    for (const auto& preset : library.presets)
        order.push_back (preset.category + "/" + preset.name);
    EXPECT_EQ (order, (std::vector<juce::String> { "Bass/Zed", "Pad/alpha", "Pad/preset 9", "Pad/Preset 10", "User/Mine" }));
}

// ORVANE_PRESET_DIR names the folder itself, while XDG_DATA_HOME is a base to which Orvane/Presets
// is added; with neither set, the base is .local/share in the home directory. The folder must be
// worked out anew at each call, or the later checks would get the first answer.
TEST (UserPresets, TheFolderFollowsTheEnvironment)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("ORVANE_PRESET_DIR", {});
    unsetenv ("ORVANE_PRESET_DIR");
    setenv ("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ (orvane::userPresetFolder().getFullPathName(), "/tmp/xdg-data/Orvane/Presets");
    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (orvane::userPresetFolder(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Orvane/Presets"));
    setenv ("ORVANE_PRESET_DIR", "/tmp/mine", 1);
    EXPECT_EQ (orvane::userPresetFolder().getFullPathName(), "/tmp/mine");
    setenv ("ORVANE_PRESET_DIR", saved.toRawUTF8(), 1);
}

// The song keeps where its sound came from; the preset may be gone by the time it reopens, the
// sound never is.
TEST (UserPresets, AStateRemembersItsUserPresetByName)
{
    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (12);
    fixtures::setParam (*processor, "cutoff", 700.0f);
    // The en dash checks that a name outside ASCII survives the state.
    auto preset = soundOf (*processor, juce::String::fromUTF8 ("Nacht \xe2\x80\x93 Lead"));
    // The values are those the processor already has, so what this adds is the record of where the
    // sound came from.
    processor->loadUserPreset (preset);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto reopened = fixtures::makeProcessor();
    reopened->setStateInformation (block.getData(), (int) block.getSize());

    const auto origin = reopened->userPresetOrigin();
    ASSERT_TRUE (origin.has_value());
    EXPECT_EQ (origin->name, preset.name);
    EXPECT_EQ (origin->category, "Lead");
    EXPECT_FALSE (origin->values.has_value()) << "the state holds the sound, not the preset";
    EXPECT_EQ (reopened->getCurrentProgram(), 12) << "hosts keep the last factory program";
    EXPECT_NEAR (fixtures::getParam (*reopened, "cutoff"), 700.0f, 0.01f);

    // A factory program afterwards: the state no longer names a user preset.
    reopened->setCurrentProgram (3);
    reopened->getStateInformation (block);
    // Another new processor, so that a missing origin can only be due to the state and not to what
    // reopened still remembers.
    auto again = fixtures::makeProcessor();
    again->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FALSE (again->userPresetOrigin().has_value());
    EXPECT_EQ (again->getCurrentProgram(), 3);
}
