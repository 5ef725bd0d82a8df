/*
 * Drives the plugin editor against a fixture processor and checks what its widgets show and what
 * they ask of the processor. Tests change the program, switches, tempo or output level and then
 * call timerCallback() by hand, since the editor picks those changes up on that tick; plain knob
 * and choice values arrive without it. Counters on the processor tell one request from an echo, so
 * they are reset after the settling tick and before the action under test. Widgets are reached
 * through the probe, and the parameterised suites take their numbers from the case lists beside
 * them.
 */
#include "EditorFixtures.h"
#include "plugin/Presets.h"

#include <map>
#include <string>

using fixtures::EditorTest;
using Probe = OrvaneEditorProbe;

namespace
{
/** Records every area the editor asks to repaint, in place of a cached image. */
struct RepaintSpy : public juce::CachedComponentImage
{
    // The log is held by reference and belongs to the test, so it has to outlive the spy.
    explicit RepaintSpy (std::vector<juce::Rectangle<int>>& log) : areas (log) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // A request for the whole component has no area, so it is logged as -1s. That matches no
        // expected rectangle, and a full repaint can't pass for the light's own.
        areas.push_back ({ -1, -1, -1, -1 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        // Returning true lets the repaint carry on to the window as it would without the spy.
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>>& areas;
};

/** A mouse event as the framework would deliver it to `target`. */
juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    // The position and the time each serve for both the event and its mouse-down, and the drag
    // flag is false, so the event reads as a click on the spot with no modifier keys held.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             {},
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             position,
             now,
             clicks,
             false };
}
} // namespace

class EditorBehaviour : public EditorTest
{
};

//==============================================================================
TEST_F (EditorBehaviour, BrowserListsPresetsUnderTheirCategories)
{
    auto& box = Probe::presetBox (*editor);
    const auto& presets = orvane::presets();

    // getNumItems() leaves out section headings and separators, so it can be compared with the
    // number of presets directly.
    EXPECT_EQ (box.getNumItems(), (int) presets.size());
    EXPECT_EQ (box.getTooltip(), "Presets. Arrows step through them.");
    EXPECT_EQ (box.getSelectedId(), 0); // nothing until the first tick

    std::vector<juce::String> headings;
    juce::String heading;

    // Items come in menu order with each heading ahead of its presets, so the last heading seen is
    // the category of the items that follow.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSectionHeader)
        {
            heading = item.text;
            headings.push_back (heading);
            continue;
        }

        // JUCE keeps id 0 for entries that can't be chosen, such as separators; without this skip
        // they would give program -1.
        if (item.itemID == 0)
            continue;

        // Ids are program numbers + 1, whatever the menu order.
        const auto program = item.itemID - 1;
        // These two stop the test on failure, because the number is used as an index right after.
        ASSERT_GE (program, 0);
        ASSERT_LT (program, (int) presets.size());
        EXPECT_EQ (item.text, juce::String (presets[(size_t) program].name));
        EXPECT_EQ (heading, juce::String (presets[(size_t) program].category)) << item.text;
    }

    const std::vector<juce::String> categories{ "Init", "Bass",  "Lead",  "Pad", "Strings", "Choir",
                                                "Keys", "Bells", "Brass", "Arp", "FX" };
    // Comparing the whole list in order also catches a category split in two, whose heading would
    // turn up twice.
    EXPECT_EQ (headings, categories);
    EXPECT_EQ (box.getItemText (box.indexOfItemId (2)), "Cold Bass Machine");
}

TEST_F (EditorBehaviour, ChoosingAPresetSelectsItsProgramOnce)
{
    auto& box = Probe::presetBox (*editor);
    // Lets the browser settle on the current program first, so that this selection isn't counted
    // below.
    editor->timerCallback();
    processor.resetCounts();

    // The synchronous notification runs the change handler before the call returns, so the counts
    // can be read at once. Item 2 stands for program 1.
    box.setSelectedId (2, juce::sendNotificationSync); // "Cold Bass Machine"

    EXPECT_EQ (processor.programCalls, 1);
    EXPECT_EQ (processor.lastProgramAsked, 1);
    EXPECT_EQ (processor.programChangedNotes, 1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    // The next tick finds program 1 and re-selects its item quietly.
    editor->timerCallback();
    // An echo of the quiet selection could also arrive as a queued message, so the queue is worked
    // off before the calls are counted again.
    flushMessages();
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (processor.programCalls, 1);
}

// One press of an arrow: the program it starts from, the direction and the program it should
// reach, all numbered from 0.
struct ArrowCase
{
    int from;
    bool isNext;
    int to;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. The first case then prints as ">" from 49 to 0.
void PrintTo (const ArrowCase& c, std::ostream* os)
{
    *os << (c.isNext ? "\">\" from " : "\"<\" from ") << c.from << " to " << c.to;
}

class ArrowButtons : public EditorTest, public testing::WithParamInterface<ArrowCase>
{
};

TEST_P (ArrowButtons, StepAndWrapAround)
{
    const auto [from, isNext, to] = GetParam();
    processor.setCurrentProgram (from);
    // Brings the browser to the starting program before the counters are reset; the check after
    // the click relies on it still showing that one.
    editor->timerCallback();
    processor.resetCounts();

    auto& button = isNext ? Probe::nextButton (*editor) : Probe::prevButton (*editor);
    // Calling the handler directly runs it at once, with no mouse event or message loop in
    // between.
    button.onClick();

    EXPECT_EQ (processor.programCalls, 1);
    EXPECT_EQ (processor.lastProgramAsked, to);
    EXPECT_EQ (processor.getCurrentProgram(), to);
    EXPECT_EQ (processor.programChangedNotes, 1);

    // The browser follows on the next tick, not before.
    EXPECT_EQ (Probe::presetBox (*editor).getSelectedId(), from + 1);
    editor->timerCallback();
    EXPECT_EQ (Probe::presetBox (*editor).getSelectedId(), to + 1);
    EXPECT_EQ (processor.programCalls, 1);
}

// The two wrapping cases take 49 as the last program, which holds for 50 presets; adding or
// removing one means changing both. The other two step within the list.
INSTANTIATE_TEST_SUITE_P (EditorBehaviour,
                          ArrowButtons,
                          testing::Values (ArrowCase{ 49, true, 0 },
                                           ArrowCase{ 0, false, 49 },
                                           ArrowCase{ 10, true, 11 },
                                           ArrowCase{ 10, false, 9 }));

TEST_F (EditorBehaviour, ProgramSetElsewhereShowsOnTheNextTickWithoutEcho)
{
    auto& box = Probe::presetBox (*editor);
    editor->timerCallback();
    processor.setCurrentProgram (5); // as a host would
    processor.resetCounts();

    editor->timerCallback();
    flushMessages();

    // Program 5 has item id 6.
    EXPECT_EQ (box.getSelectedId(), 6);
    EXPECT_EQ (box.getText(), processor.getProgramName (5));
    // The tick's own selection must not come back as a user's choice, or the host would be told of
    // a change it made itself.
    EXPECT_EQ (processor.programCalls, 0);
    EXPECT_EQ (processor.programChangedNotes, 0);
}

TEST_F (EditorBehaviour, ProgramOutsideTheListShowsNoName)
{
    editor->timerCallback();
    // Written straight to the field, so the number doesn't pass through setCurrentProgram().
    processor.currentProgram = 77; // a restored state may carry any number
    editor->timerCallback();

    // Id 0 means no selection. The tick before has already selected an item, so this one has to
    // clear it, not just leave the box alone.
    EXPECT_EQ (Probe::presetBox (*editor).getSelectedId(), 0);
    EXPECT_TRUE (Probe::presetBox (*editor).getText().isEmpty());
}

//==============================================================================
struct DependentCase
{
    const char* switchId;
    float switchValue;
    // The state expected of the dependent controls once the switch has switchValue.
    bool isEnabled;
    float oppositeValue; // a setting that gives the other state, to start from
};

void PrintTo (const DependentCase& c, std::ostream* os)
{
    *os << c.switchId << " = " << c.switchValue << (c.isEnabled ? ": enabled" : ": disabled");
}

class DependentControls : public EditorTest, public testing::WithParamInterface<DependentCase>
{
};

// Which controls follow which switch, and whether the control is a knob.
static const std::map<std::string, std::vector<std::pair<const char*, bool>>> dependents{
    { "lsync", { { "lrate", true } } },
    { "dsync", { { "dtime", true } } },
    { "arp",
      { { "arprate", false }, { "arpoct", false }, { "arphold", false }, { "arpgate", true } } },
};

TEST_P (DependentControls, FollowTheirSwitchOnTheNextTick)
{
    const auto [switchId, switchValue, isEnabled, oppositeValue] = GetParam();

    // Start from the other state, so that the tick has something to change.
    setParam (switchId, oppositeValue);
    // This tick applies the opposite state; without it a control that already happened to be right
    // would pass even if the second tick did nothing.
    editor->timerCallback();

    setParam (switchId, switchValue);
    editor->timerCallback();

    // The at() lookup throws for a switch missing from the map, so a new case needs an entry there
    // too.
    for (const auto& [id, isKnob] : dependents.at (switchId))
    {
        auto& c = control (id);
        // The cast gives both branches of the conditional the common type juce::Component, as the
        // knob and the list are of different classes.
        EXPECT_EQ ((isKnob ? (juce::Component&) c.knob : c.choiceBox).isEnabled(), isEnabled) << id;
    }

    // Nothing else is ever disabled, the switch itself included.
    for (auto* c : Probe::controls (*editor))
    {
        bool isDependent = false;

        // Goes through the lists of all the switches, not just the one under test: a control that
        // follows another switch may rightly be disabled by that switch's current setting.
        for (const auto& [sw, list] : dependents)
            for (const auto& [id, isKnob] : list)
                isDependent = isDependent || std::string (id) == c->info.id;

        // Both widgets are checked, whichever of them the control shows.
        if (! isDependent)
            EXPECT_TRUE (c->isEnabled() && c->knob.isEnabled() && c->choiceBox.isEnabled())
                << c->info.id;
    }
}

// Zero enables the knob of a sync switch but disables the controls of the arpeggiator, so the
// expected states are reversed between the groups. The higher values check that the other settings
// behave like the first one past zero.
INSTANTIATE_TEST_SUITE_P (EditorBehaviour,
                          DependentControls,
                          testing::Values (DependentCase{ "lsync", 0.0f, true, 3.0f },  // FREE
                                           DependentCase{ "lsync", 3.0f, false, 0.0f }, // 1/4
                                           DependentCase{ "lsync", 8.0f, false, 0.0f }, // 1/8D
                                           DependentCase{ "dsync", 0.0f, true, 1.0f },
                                           DependentCase{ "dsync", 1.0f, false, 0.0f },
                                           DependentCase{ "arp", 0.0f, false, 1.0f },  // OFF
                                           DependentCase{ "arp", 1.0f, true, 0.0f },   // UP
                                           DependentCase{ "arp", 5.0f, true, 0.0f })); // PLAYED

// The knob a Sync row has taken over reads what it does at the tempo the processor plays at, in
// the dim colour of its disabled arc: 60000 / 120 = 500 ms, 60000 / 90 = 667 ms, 120 / 60 / 0.75
// = 2.67 Hz. Back on FREE it reads its own value again.
TEST_F (EditorBehaviour, SyncedKnobsShowWhatTheyDoAtTheTempo)
{
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    auto& time = control ("dtime");
    auto& rate = control ("lrate");
    // The text before any change, kept to prove at the end that the label shows the new value and
    // not this one.
    const auto freeText = time.valueLabel.getText();

    setParam ("dsync", 1.0f); // 1/4
    setParam ("lsync", 8.0f); // 1/8D
    processor.tempo.currentBpm = 120.0f;
    // One tick picks up both switches and the tempo.
    editor->timerCallback();
    EXPECT_EQ (time.valueLabel.getText(), "1/4" + dot + "500 ms");
    EXPECT_EQ (rate.valueLabel.getText(), "1/8D" + dot + "2.67 Hz");
    EXPECT_EQ (time.valueLabel.findColour (juce::Label::textColourId), juce::Colour (0xff8a8396));

    processor.tempo.currentBpm = 90.0f;
    editor->timerCallback();
    // Nothing but the tempo has changed since the last tick, so the label has to follow it without
    // a move of the switch or the knob.
    EXPECT_EQ (time.valueLabel.getText(), "1/4" + dot + "667 ms");

    // A host moving the disabled knob does not take its label back.
    setParam ("dtime", 800.0f);
    // Read before the next tick on purpose: a parameter change reaches its label at once, so this
    // is the moment the knob's own text could overwrite the synced one.
    EXPECT_EQ (time.valueLabel.getText(), "1/4" + dot + "667 ms");

    setParam ("dsync", 0.0f);
    editor->timerCallback();
    // The value set while the knob was disabled has been kept and shows now.
    EXPECT_EQ (time.valueLabel.getText(), "800 ms");
    EXPECT_NE (time.valueLabel.getText(), freeText);
    EXPECT_NE (time.valueLabel.findColour (juce::Label::textColourId), juce::Colour (0xff8a8396));
}

//==============================================================================
struct LightCase
{
    int width, height;
    // The expected repaint in editor pixels, rounded outwards. At 700 x 450 the scale is 0.625:
    // left 337.5 becomes 337 and right 358.75 becomes 359, so the width is 22; top 12.5 becomes 12
    // and bottom 27.5 becomes 28, so the height is 16.
    juce::Rectangle<int> area;
};

void PrintTo (const LightCase& c, std::ostream* os)
{
    *os << c.width << " x " << c.height << ": " << c.area.toString();
}

class ActivityLight : public EditorTest, public testing::WithParamInterface<LightCase>
{
};

TEST_P (ActivityLight, RepaintsItsScaledAreaOnlyForChangesAbove001)
{
    const auto [width, height, area] = GetParam();
    editor->setSize (width, height);
    editor->timerCallback(); // browser and dependent controls settle

    // Declared ahead of the guard, so that on leaving the test the spy is removed while its log
    // still exists.
    std::vector<juce::Rectangle<int>> repainted;
    // The editor takes ownership of the spy, and setting null later deletes it.
    editor->setCachedComponentImage (new RepaintSpy (repainted));
    const juce::ScopeGuard removeSpy{ [this] { editor->setCachedComponentImage (nullptr); } };

    struct Step
    {
        float level;
        bool repaints;
    };

    // Each level is measured against the last one that caused a repaint, not against the tick
    // before. Starting from 0, 0.01 is not above the threshold but 0.0125 is, although it lies
    // just 0.0025 above the step before it. Then 0.02 is 0.0075 away from 0.0125 and stays quiet,
    // as does 0.495 after 0.5.
    const Step steps[] = { { 0.005f, false }, { 0.01f, false }, { 0.0125f, true },
                           { 0.02f, false },  { 0.5f, true },   { 0.495f, false },
                           { 0.0f, true } };

    for (const auto& step : steps)
    {
        // Drops what the step before logged, and the full repaint that installing the spy sets
        // off.
        repainted.clear();
        processor.outputLevel = step.level;
        editor->timerCallback();

        SCOPED_TRACE (step.level);

        if (step.repaints)
        {
            // More than one request would mean that something besides the light was repainted. It
            // stops the test on failure because the first entry is read next.
            ASSERT_EQ (repainted.size(), 1u);
            EXPECT_EQ (repainted[0], area);
        }
        else
        {
            EXPECT_TRUE (repainted.empty());
        }
    }
}

// The design rectangle (540, 20, 34, 24), scaled and grown to whole pixels.
INSTANTIATE_TEST_SUITE_P (EditorBehaviour,
                          ActivityLight,
                          testing::Values (LightCase{ 1120, 720, { 540, 20, 34, 24 } },
                                           LightCase{ 2240, 1440, { 1080, 40, 68, 48 } },
                                           LightCase{ 560, 360, { 270, 10, 17, 12 } },
                                           LightCase{ 700, 450, { 337, 12, 22, 16 } }));

//==============================================================================
TEST_F (EditorBehaviour, ControlsCarryTheHelpTextsAsTooltips)
{
    const auto* table = orvane::paramTable();

    for (int i = 0; i < orvane::numParams; ++i)
    {
        auto& c = control (table[i].id);
        // Knob and list have no common type the conditional could pick by itself, so both are cast
        // to the base class that holds the tooltip.
        auto& widget = orvane::isChoice (table[i]) ? (juce::SettableTooltipClient&) c.choiceBox
                                                   : (juce::SettableTooltipClient&) c.knob;
        EXPECT_EQ (widget.getTooltip(), juce::String (table[i].help)) << table[i].id;
        EXPECT_TRUE (c.nameLabel.getTooltip().isEmpty()) << table[i].id;
    }

    // With a parent component the tooltip window is drawn inside the editor instead of opening a
    // desktop window of its own.
    EXPECT_EQ (Probe::tooltips (*editor).getParentComponent(), editor.get());
}

TEST_F (EditorBehaviour, ControlsFollowTheParameters)
{
    // A choice list shows its item, a knob its value and the parameter's own text.
    setParam ("o1wave", 5.0f);
    setParam ("cutoff", 800.0f);

    EXPECT_EQ (control ("o1wave").choiceBox.getText(), "METAL");
    // List ids start at 1, since 0 means no selection, so value 5 is item 6.
    EXPECT_EQ (control ("o1wave").choiceBox.getSelectedId(), 6);
    // The value passes through the parameter's 0 to 1 range as a float, hence the tolerance.
    EXPECT_NEAR (control ("cutoff").knob.getValue(), 800.0, 0.01);
    EXPECT_EQ (control ("cutoff").valueLabel.getText(),
               processor.parameters.getParameter ("cutoff")->getCurrentValueAsText());
}

TEST_F (EditorBehaviour, DoubleClickReturnsAKnobToItsDefault)
{
    // A parameter, a value away from its default and the default to come back to. The volume's is
    // read from the table, while the other two are written out and must change along with it.
    struct ResetCase
    {
        const char* id;
        float moved, defaultValue;
    };

    for (const auto& c :
         { ResetCase{ "cutoff", 300.0f, 2500.0f }, ResetCase{ "fenv", -0.8f, 0.3f },
           ResetCase{ "volume", 6.0f, orvane::paramTable()[orvane::param::volume].defaultValue } })
    {
        SCOPED_TRACE (c.id);
        setParam (c.id, c.moved);
        auto& knob = control (c.id).knob;

        // The event goes straight to the knob, with a click count of 2 as in a real double click.
        knob.mouseDoubleClick (mouseAt (knob, { 20.0f, 20.0f }, 2));

        auto* parameter = processor.parameters.getParameter (c.id);
        // Reads the parameter itself, so that a reset which moved only the knob on the screen
        // would fail.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.defaultValue,
                     1e-3f);
        EXPECT_EQ (control (c.id).valueLabel.getText(), parameter->getCurrentValueAsText());
    }
}

TEST_F (EditorBehaviour, KeyboardKeepsTheFrameworksComputerKeys)
{
    auto& keyboard = Probe::keyboard (*editor);

    // a w s e d f t g y h u j k o l p ; and nothing else, on channel 1.
    for (const char key : std::string ("awsedftgyhujkolp;"))
        EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress (key))) << key;

    // Neighbours of mapped keys on the computer keyboard; refusing them leaves them free for other
    // handlers.
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('q')));
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('z')));
    EXPECT_EQ (keyboard.getMidiChannel(), 1);
    // Without this the component would not be given the focus by a click, and key presses would go
    // elsewhere.
    EXPECT_TRUE (keyboard.getWantsKeyboardFocus());
}

//==============================================================================
TEST (EditorLifecycle, OpensAndClosesRepeatedlyShowingCurrentValues)
{
    // Lives across all the rounds, so each editor opens on a processor that has already had one
    // closed.
    OrvaneProcessor processor;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // 400, 700 and 1000 in turn, so a value left over from the round before can't pass.
        const auto cutoff = 400.0f + 300.0f * (float) round;
        auto* parameter = processor.parameters.getParameter ("cutoff");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (cutoff));
        processor.setCurrentProgram (round + 1);
        // Set a second time because choosing a program brings its own cutoff. Coming after the
        // program, it is also what marks the preset as edited.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (cutoff));

        // The caller owns the editor it gets, while the processor just remembers it as the active
        // one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* orvane = dynamic_cast<OrvaneEditor*> (editor.get());
        ASSERT_NE (orvane, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());

        // The attachments read the values on creation; no tick or message needed.
        auto& ctl = OrvaneEditorProbe::control (*orvane, "cutoff");
        EXPECT_NEAR (ctl.knob.getValue(), cutoff, 0.5);
        EXPECT_EQ (ctl.valueLabel.getText(), parameter->getCurrentValueAsText());

        // The program's name, marked as edited: the cutoff moved after it was chosen.
        orvane->timerCallback();
        EXPECT_EQ (OrvaneEditorProbe::presetBox (*orvane).getText(), processor.getProgramName (round + 1) + " *");

        // The content has to inherit the editor's look and not fall back to the default one.
        EXPECT_EQ (&orvane->getLookAndFeel(),
                   &OrvaneEditorProbe::content (*orvane).getLookAndFeel());
        EXPECT_NE (dynamic_cast<OrvaneLook*> (&orvane->getLookAndFeel()), nullptr);

        // The processor must be told before the editor is destroyed, or it would go on pointing to
        // a deleted editor.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }
}

//==============================================================================
TEST_F (EditorBehaviour, TheTuningButtonSitsInTheFreeHeaderAndShowsTheScale)
{
    auto& button = Probe::tuningButton (*editor);
    // The button runs from 592 to 728, which leaves 18 pixels after the light's area ends at 574.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (592, 18, 136, 28));
    // Clear of the light's repaint area and of the preset arrows.
    EXPECT_GT (button.getX(), 540 + 34);
    EXPECT_LT (button.getRight(), Probe::prevButton (*editor).getX());
    EXPECT_EQ (button.getButtonText(), "TUNING");

    const juce::TemporaryFile scl (".scl"), kbm (".kbm"), broken (".kbm");
    // A scale file: the description line, which the button shows later, then the number of notes
    // and that many pitches, the last being the octave 2/1.
    ASSERT_TRUE (scl.getFile().replaceWithText ("! q.scl\nquarter tones\n24\n"
                                                "50.0\n100.0\n150.0\n200.0\n250.0\n300.0\n"
                                                "350.0\n400.0\n450.0\n500.0\n550.0\n600.0\n"
                                                "650.0\n700.0\n750.0\n800.0\n850.0\n900.0\n"
                                                "950.0\n1000.0\n1050.0\n1100.0\n1150.0\n2/1\n"));
    ASSERT_TRUE (kbm.getFile().replaceWithText ("0\n0\n127\n60\n69\n440.0\n0\n"));
    ASSERT_TRUE (broken.getFile().replaceWithText ("0\n0\n127\n60\n69\n-440.0\n0\n"));

    // The flag tells a keyboard mapping (true) from a scale (false), and the call returns its
    // error text.
    EXPECT_EQ (Probe::readTuningFile (*editor, scl.getFile(), false), "");
    EXPECT_EQ (button.getButtonText(), "quarter tones");
    EXPECT_EQ (Probe::readTuningFile (*editor, kbm.getFile(), true), "");
    EXPECT_EQ (processor.tuning.getMappingText(), kbm.getFile().loadFileAsString());

    // A broken mapping is refused by line and changes nothing.
    EXPECT_TRUE (Probe::readTuningFile (*editor, broken.getFile(), true)
                     .startsWith ("keyboard mapping, line 6:"));
    // Still the text of the file loaded before, so a refused file doesn't leave the tuning half
    // replaced.
    EXPECT_EQ (processor.tuning.getMappingText(), kbm.getFile().loadFileAsString());
    EXPECT_EQ (button.getButtonText(), "quarter tones");

    // Standard tuning again from elsewhere (a state, say): the button follows on the next tick.
    processor.tuning.clear();
    editor->timerCallback();
    EXPECT_EQ (button.getButtonText(), "TUNING");
}
