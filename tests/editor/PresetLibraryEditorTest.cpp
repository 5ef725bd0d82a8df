// The browser with the user's own presets beside the factory ones: listed under their categories,
// marked when edited, loaded again when chosen again, stepped through by the arrows, and saved
// from the header's menu.

#include "EditorFixtures.h"
#include "plugin/Presets.h"
#include "plugin/UserPresets.h"

using Probe = OrvaneEditorProbe;

namespace
{
/** The test run's own presets folder (set by the test main), emptied before and after. */
struct UserFolder
{
    UserFolder() { clear(); }
    ~UserFolder() { clear(); }
    // The listing stops at direct children, and deleteRecursively() takes the contents of a
    // subfolder with it, so nested files go too while the folder itself stays.
    void clear() const
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            f.deleteRecursively();
    }
    // Writes a copy of factory preset 0 with just its cutoff changed, so a test can tell from the
    // cutoff which preset was loaded. The ASSERT leaves only this function when saving fails; the
    // calling test carries on.
    void add (const juce::String& name, const juce::String& category, float cutoffHz) const
    {
        orvane::UserPreset preset;
        preset.name = name;
        preset.category = category;
        preset.values = orvane::presetValues (0);
        preset.values[orvane::param::cutoff] = cutoffHz;
        ASSERT_TRUE (orvane::savePresetFile (preset, orvane::newPresetFile (folder, name), folder).wasOk());
    }
    juce::File folder = orvane::userPresetFolder();
};

class UserPresetBrowser : public fixtures::EditorTest
{
protected:
    // The cast is to a reference, so a preset box of another type throws std::bad_cast instead of
    // giving a null pointer.
    PresetBrowser& box() { return dynamic_cast<PresetBrowser&> (Probe::presetBox (*editor)); }

    // Gives the id of the first item whose text matches exactly, or 0, which a ComboBox uses for
    // no selection. A missing name has to be caught by the caller, since selecting 0 just clears
    // the box.
    int idOf (const char* name)
    {
        for (int i = 0; i < box().getNumItems(); ++i)
            if (box().getItemText (i) == name)
                return box().getItemId (i);
        return 0;
    }

    UserFolder user;
};
} // namespace

TEST_F (UserPresetBrowser, ListsUserPresetsAfterTheFactoryOnesAndReadsTheFolderAgain)
{
    // What opening the list does before it shows (a popup of its own needs a window manager).
    user.add ("Deep Drone", "Pad", 300.0f);
    box().rescan();
    user.add ("Alarm", orvane::userCategory, 5000.0f);
    user.add ("a 10", "Pad", 1000.0f);
    user.add ("a 9", "Pad", 1000.0f);
    box().rescan();

    std::vector<juce::String> tail;
    // The iterator is not told to enter submenus, so only the root menu's own items are seen.
    // Factory items, with ids from 1 to presets().size(), are dropped, while headings stay
    // whatever their id.
    for (juce::PopupMenu::MenuItemIterator it (*box().getRootMenu()); it.next();)
        if (it.getItem().isSectionHeader || it.getItem().itemID > orvane::presets().size())
            tail.push_back (it.getItem().text);
    // The factory's headings, then the user's under theirs, in natural order.
    const std::vector<juce::String> expected { "Init", "Bass",  "Lead",  "Pad",  "Strings", "Choir",
                                               "Keys", "Bells", "Brass", "Arp",  "FX",      "User Pad",
                                               "a 9",  "a 10",  "Deep Drone", "User", "Alarm" };
    EXPECT_EQ (tail, expected);
}

TEST_F (UserPresetBrowser, MarksAnEditedSoundAndChoosingItAgainLoadsItAgain)
{
    user.add ("Dark Lead", "Lead", 640.0f);
    box().rescan();
    const auto id = idOf ("Dark Lead");
    ASSERT_GT (id, 0);

    // The synchronous notification runs the box's change handler before the call returns, so the
    // preset is loaded by the next line. The timer is then called by hand because the test runs no
    // message loop.
    box().setSelectedId (id, juce::sendNotificationSync);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Dark Lead");
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("cutoff")->load(), 640.0f, 0.01f);

    setParam ("cutoff", 2000.0f);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Dark Lead *");

    // The id is the same as before, so the load can't hinge on a change of id. The 2000 Hz set
    // above has to give way to the file's 640 Hz.
    box().setSelectedId (id, juce::sendNotificationSync);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Dark Lead");
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("cutoff")->load(), 640.0f, 0.01f);

    // The same for a factory preset.
    box().setSelectedId (3, juce::sendNotificationSync);
    setParam ("reso", 0.9f);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), processor.getProgramName (2) + " *");
    box().setSelectedId (3, juce::sendNotificationSync);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), processor.getProgramName (2));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("reso")->load(), orvane::presetValues (2)[orvane::param::reso]);
}

TEST_F (UserPresetBrowser, ArrowsCrossFromTheFactoryToTheUserPresetsAndWrap)
{
    user.add ("First", "Bass", 400.0f);
    user.add ("Second", orvane::userCategory, 800.0f);

    // Program 49 is the last factory one. Nothing here calls rescan(), yet the first step forward
    // must land on a file written moments ago. First, under Bass, comes before Second, under the
    // user category.
    processor.setCurrentProgram (49);
    Probe::nextButton (*editor).onClick();
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "First");
    Probe::nextButton (*editor).onClick();
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Second");
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("cutoff")->load(), 800.0f, 0.01f);
    Probe::nextButton (*editor).onClick();
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.userPresetOrigin().has_value());
    Probe::prevButton (*editor).onClick();
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Second");
    Probe::prevButton (*editor).onClick();
    // Two steps back with no timer call between them: one reaches First, the next program 49, so
    // stepping can't depend on the timer having run.
    Probe::prevButton (*editor).onClick();
    EXPECT_EQ (processor.getCurrentProgram(), 49);
}

TEST_F (UserPresetBrowser, ASongWhosePresetWasDeletedShowsTheNameMarkedAndKeepsItsSound)
{
    user.add ("Gone Soon", "Keys", 555.0f);
    box().rescan();
    box().setSelectedId (idOf ("Gone Soon"), juce::sendNotificationSync);
    juce::MemoryBlock song;
    processor.getStateInformation (song);

    // Reopened while the preset is there: its name, unmarked.
    {
        fixtures::CountingProcessor reopened;
        reopened.setStateInformation (song.getData(), (int) song.getSize());
        OrvaneEditor view (reopened);
        view.timerCallback();
        EXPECT_EQ (Probe::presetBox (view).getText(), "Gone Soon");
    }

    // With the file gone, the 555 Hz expected below can come only from the saved state, so the
    // state must hold the values and not just the preset's name.
    user.clear();
    fixtures::CountingProcessor reopened;
    reopened.setStateInformation (song.getData(), (int) song.getSize());
    OrvaneEditor view (reopened);
    view.timerCallback();
    EXPECT_EQ (Probe::presetBox (view).getText(), "Gone Soon *");
    EXPECT_NEAR (reopened.parameters.getRawParameterValue ("cutoff")->load(), 555.0f, 0.01f);
}

TEST_F (UserPresetBrowser, SaveAsFromTheMenuAsksBeforeReplacingAndRefusesNoName)
{
    auto& menu = Probe::presetMenu (*editor);
    juce::StringArray told;
    int questions = 0;
    bool answer = false;
    juce::String typedName;
    // These replies run at once and refer to the test's local variables, so the menu must not call
    // them after the test body ends. Changing answer or typedName between calls scripts the next
    // dialog.
    menu.tell = [&] (const juce::String&, const juce::String& message) { told.add (message); };
    menu.ask = [&] (const juce::String&, const juce::String&, std::function<void (bool)> reply)
    {
        ++questions;
        reply (answer);
    };
    menu.askName = [&] (const juce::String&, const juce::String&, const juce::String&,
                        std::function<void (juce::String, juce::String)> reply) { reply (typedName, "Pad"); };

    typedName = "   ";
    menu.saveAs();
    EXPECT_EQ (told.size(), 1);
    EXPECT_TRUE (orvane::scanPresetLibrary (user.folder).presets.empty());

    typedName = "Slow Pad";
    setParam ("cutoff", 450.0f);
    menu.saveAs();
    auto library = orvane::scanPresetLibrary (user.folder);
    ASSERT_EQ (library.presets.size(), 1u);
    EXPECT_NEAR (library.presets[0].values[orvane::param::cutoff], 450.0f, 0.01f);
    editor->timerCallback();
    EXPECT_EQ (box().getText(), "Slow Pad");

    // Same name again: asked first, and a "no" keeps the old one.
    setParam ("cutoff", 900.0f);
    menu.saveAs();
    EXPECT_EQ (questions, 1);
    EXPECT_NEAR (orvane::scanPresetLibrary (user.folder).presets[0].values[orvane::param::cutoff], 450.0f, 0.01f);

    answer = true;
    // save() is given no name, so it works on the preset that the earlier save left current, and
    // it still asks first. One preset at 900 Hz afterwards shows a replacement, not a second file.
    menu.save();
    EXPECT_EQ (questions, 2);
    library = orvane::scanPresetLibrary (user.folder);
    ASSERT_EQ (library.presets.size(), 1u);
    EXPECT_NEAR (library.presets[0].values[orvane::param::cutoff], 900.0f, 0.01f);
}
