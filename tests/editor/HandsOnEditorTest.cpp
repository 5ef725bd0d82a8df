/*
 * Tests drive the editor by calling its components' mouse, key and wheel handlers directly with
 * built events, then compare the processor's raw parameter values and the components' state with
 * what the gesture should have done. The fixture swaps the editor's menu callback for one that
 * captures the menu, so a test finds an item by its text and runs its action with nothing on
 * screen. MIDI goes in through an audio block on the processor. Nothing here waits for the
 * editor's timer: where a change is meant to reach the display on a tick, the test calls
 * timerCallback() itself before it looks.
 */
#include "EditorFixtures.h"

#include <optional>

// The editor as a player works it by hand: the right-click menu and MIDI learn, typed values,
// fine drags, the wheel on a list, undo from the keys, the computer keyboard's octave and
// velocity, and what screen readers and the Tab key find.

using Probe = OrvaneEditorProbe;

namespace
{
// The event's position doubles as its mouse-down position, and both times are the same. Distance
// from the drag start therefore reads zero even in a drag, and movement shows only when one
// event's position is compared with the previous one's.
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                             juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, position, now, clicks, false };
}

/** The items of a menu by their text, so that a test picks one as a player would. */
struct MenuItems
{
    // Copies the items, actions included, so they can still be found and run after the PopupMenu
    // itself has gone.
    explicit MenuItems (const juce::PopupMenu& menu)
    {
        // The iterator isn't asked to search recursively, so items inside submenus are not
        // collected.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back (it.getItem());
    }

    // The match is exact and the first one wins. The pointer refers into `items`, so it is valid
    // only while this MenuItems lives; null means no such text.
    const juce::PopupMenu::Item* find (const juce::String& text) const
    {
        for (const auto& item : items)
            if (item.text == text)
                return &item;
        return nullptr;
    }

    // Runs the item's action synchronously, so its effect can be checked on the next line. A
    // failed ASSERT returns from this function only: the action is skipped, the failure is
    // recorded and the calling test carries on.
    void choose (const juce::String& text) const
    {
        const auto* item = find (text);
        ASSERT_NE (item, nullptr) << text;
        ASSERT_TRUE (item->isEnabled) << text;
        ASSERT_TRUE (item->action != nullptr) << text;
        item->action();
    }

    std::vector<juce::PopupMenu::Item> items;
};
} // namespace

// Adds what these tests share: a processor ready to render, a captured menu in place of a shown
// one, and short ways to send a controller and read a parameter.
class HandsOnEditor : public fixtures::EditorTest
{
protected:
    HandsOnEditor()
    {
        // No inputs, two outputs. This has to come before sendController(), which runs a block of
        // the same 256 samples.
        processor.setPlayConfigDetails (0, 2, 48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        Probe::showMenu (*editor) = [this] (juce::PopupMenu menu, OrvaneEditor::Control& c)
        {
            // The menu is a by-value parameter that ends with this call, so its items are copied
            // out here. A later menu replaces the earlier one.
            shownMenu.emplace (menu);
            menuControl = &c;
        };
    }

    /** Right-clicks (or Ctrl-clicks) a control and returns the menu it opened. */
    MenuItems openMenu (const char* id, juce::ModifierKeys mods = juce::ModifierKeys::rightButtonModifier)
    {
        // Cleared first, so that a menu left from an earlier click can't pass for the one this
        // click should open.
        shownMenu.reset();
        auto& widget = control (id).widget();
        widget.mouseDown (mouseEvent (widget, { 10.0f, 10.0f }, mods));
        widget.mouseUp (mouseEvent (widget, { 10.0f, 10.0f }, mods));
        EXPECT_TRUE (shownMenu.has_value()) << id;
        EXPECT_EQ (menuControl, &control (id));
        // Returns a copy, which a later openMenu() doesn't disturb. If no menu came, the copy is
        // empty and choose() reports the missing item.
        return shownMenu.value_or (MenuItems (juce::PopupMenu()));
    }

    // Sends one controller on channel 1 at the start of a block. The block must run before
    // applyControllerChanges(), because that is how the controller enters the processor.
    void sendController (int number, int value)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
        processor.processBlock (buffer, midi);
        processor.applyControllerChanges();
    }

    // The value in the parameter's own range, not 0 to 1: cutoff reads 2500, and a list reads its
    // index. The id must exist, as the pointer is used unchecked.
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    std::optional<MenuItems> shownMenu;
    OrvaneEditor::Control* menuControl = nullptr;
};

TEST_F (HandsOnEditor, RightClickOrCtrlClickOpensTheControlsMenu)
{
    // One knob and one list, each with both gestures, so four menus are opened and checked.
    for (const auto* id : { "cutoff", "ftype" })
        for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
        {
            const auto before = raw (id);
            const auto menu = openMenu (id, mods);
            for (const auto* text : { "Learn MIDI CC", "No MIDI CC", "Forget", "Reset to default", "Enter value...", "Undo", "Redo" })
                EXPECT_NE (menu.find (text), nullptr) << id << " " << text;
            EXPECT_FALSE (menu.find ("Forget")->isEnabled) << "nothing bound yet";
            EXPECT_EQ (raw (id), before) << "the click opened a menu and moved nothing";
        }

    // Shift+F10 opens it from the keyboard.
    shownMenu.reset();
    // The key goes to the knob itself, as it would with the focus there.
    control ("reso").knob.keyPressed (juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (shownMenu.has_value());
}

TEST_F (HandsOnEditor, LearnWaitsShowsItAndBindsTheNextController)
{
    openMenu ("cutoff").choose ("Learn MIDI CC");
    // The waiting state is brought to the control by the timer, hence a tick after starting to
    // learn and after Escape.
    editor->timerCallback();
    EXPECT_TRUE (control ("cutoff").isWaitingForController());

    // Escape cancels, as does a second click on the waiting control.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    editor->timerCallback();
    EXPECT_FALSE (control ("cutoff").isWaitingForController());

    openMenu ("cutoff").choose ("Learn MIDI CC");
    editor->timerCallback();
    auto& knob = control ("cutoff").knob;
    const auto before = raw ("cutoff");
    knob.mouseDown (mouseEvent (knob, { 20.0f, 20.0f }));
    // Twenty pixels up would move an idle knob by 20 / 250 = 0.08 of its travel, so an unchanged
    // value shows that the drag was swallowed along with the press.
    knob.mouseDrag (mouseEvent (knob, { 20.0f, 0.0f }));
    knob.mouseUp (mouseEvent (knob, { 20.0f, 0.0f }));
    // No timer tick comes before this check: the click itself has to end the waiting.
    EXPECT_FALSE (control ("cutoff").isWaitingForController());
    EXPECT_EQ (processor.midiControl.learningParameter(), orvane::MidiControl::none);
    EXPECT_EQ (raw ("cutoff"), before) << "the cancelling click moved the knob";

    openMenu ("ftype").choose ("Learn MIDI CC");
    // The controller that binds also sets the value. 127, the top of its range, gives index 3,
    // shown as item ID 4 because JUCE keeps ID 0 for no selection.
    sendController (30, 127);
    editor->timerCallback();
    EXPECT_FALSE (control ("ftype").isWaitingForController());
    EXPECT_EQ (raw ("ftype"), 3.0f);
    EXPECT_EQ (control ("ftype").choiceBox.getSelectedId(), 4) << "the list follows the controller";

    const auto menu = openMenu ("ftype");
    EXPECT_NE (menu.find ("MIDI CC 30"), nullptr);
    menu.choose ("Forget");
    EXPECT_EQ (processor.midiControl.parameterFor (30), orvane::MidiControl::none);

    openMenu ("ftype").choose ("Follow MIDI Program Change");
    EXPECT_FALSE (processor.midiControl.followsProgramChanges.load());
}

TEST_F (HandsOnEditor, TypedValuesAreReadClampedOrRefused)
{
    struct Typed
    {
        const char* id;
        const char* text;
        float value;
    };
    // Units are converted to the parameter's own: 2.5 kHz becomes 2500, 40 % becomes 0.4, 0.5 s
    // becomes 500. Numbers out of range stop at the nearest end: 50 kHz at 20000, -40 at -12. A
    // list takes an entry's text and stores its index. Keep o2semi last, since the undo check at
    // the end relies on it.
    for (const auto& t : { Typed { "cutoff", "800", 800.0f }, Typed { "cutoff", "2.5 kHz", 2500.0f },
                           Typed { "cutoff", "50 kHz", 20000.0f }, Typed { "reso", "40 %", 0.4f },
                           Typed { "volume", "-6 dB", -6.0f }, Typed { "dtime", "0.5 s", 500.0f },
                           Typed { "ftype", "bp", 2.0f }, Typed { "lsync", "1/8D", 8.0f },
                           Typed { "o2semi", "-40", -12.0f } })
    {
        SCOPED_TRACE (juce::String (t.id) + " " + t.text);
        openMenu (t.id).choose ("Enter value...");
        auto* field = control (t.id).getValueEditor();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), processor.parameters.getParameter (t.id)->getCurrentValueAsText());
        field->setText (t.text);
        field->onReturnKey();
        // The tolerance is relative, 0.2 at 20000 but 0.000004 at 0.4, so one factor suits ranges
        // of very different size.
        EXPECT_NEAR (raw (t.id), t.value, std::abs (t.value) * 1.0e-5f);
        EXPECT_FALSE (field->isVisible());
        // Lets anything posted while the field closed run before the next row opens one.
        fixtures::EditorTest::flushMessages();
    }

    // What it can't read is refused with a word, the value stays and the field stays for another go.
    const auto before = raw ("cutoff");
    openMenu ("cutoff").choose ("Enter value...");
    auto* field = control ("cutoff").getValueEditor();
    field->setText ("bright");
    field->onReturnKey();
    EXPECT_EQ (raw ("cutoff"), before);
    EXPECT_TRUE (field->isVisible());
    EXPECT_TRUE (Probe::lastRefusal (*editor).startsWith ("Not a value for Cutoff")) << Probe::lastRefusal (*editor);
    field->onEscapeKey();
    EXPECT_FALSE (field->isVisible());

    // Every typed value was one step of the history.
    EXPECT_EQ (processor.undoDescription(), "Semi");
    ASSERT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z')));
    EXPECT_EQ (raw ("o2semi"), 0.0f);
}

TEST_F (HandsOnEditor, ResetToDefaultAndUndoRedoFromTheMenuAndTheKeys)
{
    setParam ("cutoff", 400.0f);
    openMenu ("cutoff").choose ("Reset to default");
    EXPECT_NEAR (raw ("cutoff"), 2500.0f, 0.01f);

    openMenu ("cutoff").choose ("Undo");
    EXPECT_NEAR (raw ("cutoff"), 400.0f, 0.01f);
    openMenu ("cutoff").choose ("Redo");
    EXPECT_NEAR (raw ("cutoff"), 2500.0f, 0.01f);

    // Command on macOS, Ctrl elsewhere.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', ctrl, 'z')));
    EXPECT_NEAR (raw ("cutoff"), 400.0f, 0.01f);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', ctrl | juce::ModifierKeys::shiftModifier, 'Z')));
    EXPECT_NEAR (raw ("cutoff"), 2500.0f, 0.01f);
    // Steps back to 400 first. Without it the value would already be 2500 and the check after
    // Ctrl+Y would prove nothing.
    editor->keyPressed (juce::KeyPress ('z', ctrl, 'z'));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', ctrl, 'y')));
    EXPECT_NEAR (raw ("cutoff"), 2500.0f, 0.01f);
}

// A drag of 25 pixels moves a knob a tenth of its travel; with Shift a hundredth. Each drag is
// one step to undo.
TEST_F (HandsOnEditor, ShiftDragIsTenTimesFiner)
{
    auto& knob = control ("reso").knob;
    // Returns how far the knob moved as a share of its travel, after 25 one-pixel drag events from
    // y 30 to y 5.
    const auto drag = [&knob] (juce::ModifierKeys mods)
    {
        const auto before = knob.valueToProportionOfLength (knob.getValue());
        const auto buttons = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        knob.mouseDown (mouseEvent (knob, { 20.0f, 30.0f }, buttons));
        for (int y = 29; y >= 5; --y)
            knob.mouseDrag (mouseEvent (knob, { 20.0f, (float) y }, buttons));
        knob.mouseUp (mouseEvent (knob, { 20.0f, 5.0f }, buttons));
        return knob.valueToProportionOfLength (knob.getValue()) - before;
    };
    EXPECT_NEAR (drag ({}), 0.1, 1.0e-6);
    EXPECT_NEAR (drag (juce::ModifierKeys::shiftModifier), 0.01, 1.0e-6);
    const auto start = orvane::paramTable()[orvane::param::reso].defaultValue; // a linear range
    EXPECT_NEAR (raw ("reso"), start + 0.11f, 1.0e-5f);
    // Takes back the fine drag alone: 0.11 above the default becomes 0.1.
    ASSERT_TRUE (processor.undo());
    EXPECT_NEAR (raw ("reso"), start + 0.1f, 1.0e-5f);

    // A stepped range still moves under a slow fine drag, and lands on its steps.
    auto& semi = control ("o2semi").knob;
    // 300 fine pixels are 300 / 2500 = 0.12 of the travel, which lands on 3. One pixel is far less
    // than a step, so the knob must add up the movement between events; rounding each one
    // separately would leave it at 0. Shift is set on the drag events only, not on the press.
    semi.mouseDown (mouseEvent (semi, { 20.0f, 300.0f }));
    for (int y = 299; y >= 0; --y)
        semi.mouseDrag (mouseEvent (semi, { 20.0f, (float) y }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    semi.mouseUp (mouseEvent (semi, { 20.0f, 0.0f }));
    EXPECT_EQ (raw ("o2semi"), 3.0f);
}

TEST_F (HandsOnEditor, TheWheelStepsAListOneItemANotch)
{
    auto& box = control ("lsync").choiceBox;
    // A negative delta moves down the list, to a higher index, and 0.2 is enough for one notch.
    const auto wheel = [&box] (float delta)
    {
        juce::MouseWheelDetails details { 0.0f, delta, false, false, false };
        box.mouseWheelMove (mouseEvent (box, { 5.0f, 5.0f }, {}), details);
    };
    wheel (-0.2f);
    EXPECT_EQ (raw ("lsync"), 1.0f);
    wheel (-0.2f);
    wheel (-0.2f);
    EXPECT_EQ (raw ("lsync"), 3.0f);
    wheel (0.2f);
    EXPECT_EQ (raw ("lsync"), 2.0f);
    // From index 2, six notches reach the last item and the other fourteen change nothing. They
    // must leave no history steps either, or the single undo below would not return to 7.
    for (int i = 0; i < 20; ++i)
        wheel (-0.2f);
    EXPECT_EQ (raw ("lsync"), 8.0f) << "stops at the last item";
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (raw ("lsync"), 7.0f) << "each notch is a step";
}

TEST_F (HandsOnEditor, ArrowKeysStepTheFocusedKnob)
{
    auto& knob = control ("reso").knob;
    const auto start = knob.valueToProportionOfLength (knob.getValue());
    EXPECT_TRUE (knob.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (knob.valueToProportionOfLength (knob.getValue()) - start, 0.01, 1.0e-6);
    // Up added a hundredth of the travel and Shift+Left takes off a thousandth: 0.01 - 0.001 =
    // 0.009.
    EXPECT_TRUE (knob.keyPressed (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR (knob.valueToProportionOfLength (knob.getValue()) - start, 0.009, 1.0e-6);

    auto& semi = control ("o2semi").knob;
    // A thousandth of the travel is less than one step here, yet the key must still move a whole
    // step, from 0 to -1.
    EXPECT_TRUE (semi.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (raw ("o2semi"), -1.0f);
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (raw ("o2semi"), 0.0f);
}

TEST_F (HandsOnEditor, ZAndXMoveTheComputerKeysOctaveCAndVTheirVelocity)
{
    auto& keys = Probe::computerKeys (*editor);
    EXPECT_EQ (keys.getOctave(), 6);
    // Octave 6 starts at note 12 x 6 = 72 and the keys cover 17 notes, 72 to 88. One octave down
    // that becomes 60 to 76, so 77 is out of reach.
    EXPECT_TRUE (keys.reaches (72) && keys.reaches (88));
    EXPECT_FALSE (keys.reaches (89));

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z')));
    EXPECT_EQ (keys.getOctave(), 5);
    EXPECT_TRUE (keys.reaches (60) && ! keys.reaches (77));
    for (int i = 0; i < 10; ++i)
        editor->keyPressed (juce::KeyPress ('x'));
    EXPECT_EQ (keys.getOctave(), ComputerKeys::lastOctave);
    EXPECT_TRUE (Probe::keyboard (*editor).keyPressed (juce::KeyPress ('a')));

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('c')));
    EXPECT_NEAR (keys.getVelocity(), 0.9f, 1.0e-6f);
    // C lowers the velocity by a tenth and V raises it. Eight presses take 0.9 to 0.1, and the
    // remaining twelve leave it there rather than reaching zero.
    for (int i = 0; i < 20; ++i)
        editor->keyPressed (juce::KeyPress ('c'));
    EXPECT_NEAR (keys.getVelocity(), 0.1f, 1.0e-6f);
    editor->keyPressed (juce::KeyPress ('v'));
    EXPECT_NEAR (keys.getVelocity(), 0.2f, 1.0e-6f);

    // The playing keys themselves are the keyboard's, wherever the focus is in the window.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('a')));
    // False means the key was not used, so JUCE can offer it to the parent component.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('q')));

    // The marked keys move with the octave: the front edge of a reached key is in the accent.
    const auto marked = [this] (int note)
    {
        auto& board = Probe::keyboard (*editor);
        // The key's rectangle is relative to the keyboard, so the keyboard's position is added.
        // The result matches snapshot pixels only while the window has its design size, where the
        // content isn't scaled.
        const auto key = board.getRectangleForKey (note) + board.getPosition().toFloat();
        return snapshot().getPixelAt ((int) key.getCentreX(), (int) key.getBottom() - 2);
    };
    // Set directly, because the presses above left the octave at its upper limit. Notes 60 and 72
    // are both white keys, so no black key covers the sampled spot near the front edge.
    keys.setOctave (6);
    EXPECT_GT (marked (72).getRed(), marked (72).getBlue() + 60) << "accent strip on a reached key";
    EXPECT_LT (std::abs (marked (60).getRed() - marked (60).getBlue()), 40) << "a plain white key";
    keys.setOctave (5);
    EXPECT_GT (marked (60).getRed(), marked (60).getBlue() + 60);
}

TEST_F (HandsOnEditor, ScreenReadersHearTheHostsTitleAndTheValueText)
{
    // Accessibility handlers exist for components in a window.
    editor->addToDesktop (0);
    flushMessages();
    for (auto* c : Probe::controls (*editor))
    {
        auto* parameter = processor.parameters.getParameter (c->info.id);
        // The 100 is the maximum length passed to getName(), ample for the full name with its
        // section, as in "FILTER Cutoff".
        EXPECT_EQ (c->widget().getTitle(), parameter->getName (100)) << c->info.id;
        auto* handler = c->widget().getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << c->info.id;
        auto* value = handler->getValueInterface();
        ASSERT_NE (value, nullptr) << c->info.id;
        EXPECT_EQ (value->getCurrentValueAsString(), parameter->getCurrentValueAsText()) << c->info.id;
    }
    EXPECT_EQ (control ("cutoff").widget().getTitle(), "FILTER Cutoff");
    setParam ("cutoff", 2500.0f);
    EXPECT_EQ (control ("cutoff").widget().getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(),
               "2.50 kHz");
    editor->removeFromDesktop();
}

// Tab goes through the header, then every section's controls in reading order, then the keys.
TEST_F (HandsOnEditor, TabGoesSectionBySectionInReadingOrder)
{
    auto traverser = editor->createKeyboardFocusTraverser();
    std::vector<juce::Component*> order;
    auto* current = traverser->getDefaultComponent (editor.get());
    // The guard ends the walk if the order ever loops. It would then hold 200 entries and fail the
    // size check instead of hanging.
    for (int guard = 0; current != nullptr && guard < 200; ++guard)
    {
        order.push_back (current);
        current = traverser->getNextComponent (current);
    }

    std::vector<juce::Component*> expected { &Probe::tuningButton (*editor), &Probe::prevButton (*editor),
                                             &Probe::presetBox (*editor), &Probe::nextButton (*editor),
                                             &Probe::presetMenu (*editor) };
    // Sections run in grid order, row by row, and each one's controls in parameter table order, so
    // moving a table row also changes the Tab order expected here.
    for (const auto& section : Probe::sections (*editor))
        for (auto* c : section.controls)
            expected.push_back (&c->widget());
    expected.push_back (&Probe::keyboard (*editor));

    // The preset menu's own button may stand for it in the order.
    ASSERT_EQ (order.size(), expected.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_TRUE (order[i] == expected[i] || expected[i]->isParentOf (order[i])) << i;
}
