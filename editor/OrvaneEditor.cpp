/*
 * Builds the synthesizer's window: a control for each row of the parameter table, grouped into
 * section panels, with a header above and a playable keyboard below. Knobs and lists exchange
 * values with the processor through parameter attachments, while menu commands and typed values go
 * through setAsGesture. Tuning, preset name, MIDI learn, output level and tempo sync are polled by
 * timerCallback, so most handlers just change the processor and let the next tick bring the
 * picture up to date. The layout is computed once on a fixed canvas, which is then scaled to the
 * window.
 */
#include "OrvaneEditor.h"

#include "Palette.h"
#include "plugin/Presets.h"
#include "plugin/ValueText.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Every coordinate below is in units of this canvas; resizing only scales it.
constexpr int designWidth = 1120;
// The layout, the painting and the aspect ratio all start from these two numbers, so the fixed
// coordinates in layOut and paint have to change with them.
constexpr int designHeight = 720;

// A drop-down list needs more room for its item text than a knob does.
constexpr float choiceWeight = 1.45f;
// Weights are relative within a row: one list and three knobs weigh 1.45 + 3 = 4.45, so the list
// gets 1.45 / 4.45, about a third of the width.
constexpr float knobWeight = 1.0f;

// Where the activity light sits, and the area repainted around it (light and halo of
// anti-aliasing, with room to spare).
const juce::Rectangle<float> lightBounds{ 556.0f, 26.0f, 10.0f, 10.0f };
const juce::Rectangle<float> lightRepaintArea{ 540.0f, 20.0f, 34.0f, 24.0f };

float weightOf (const OrvaneEditor::Control& control)
{
    return orvane::isChoice (control.info) ? choiceWeight : knobWeight;
}

bool hasId (const OrvaneEditor::Control& control, const char* id)
{
    // Compares the text, not the pointers, since equal string literals in different places need
    // not share an address.
    return std::strcmp (control.info.id, id) == 0;
}

juce::Colour valueTextColour()
{
    return colours::text.withAlpha ((juce::uint8) 0xbf);
}

// A knob that its Sync row has taken over shows what it does at the tempo, in the dim colour of
// its disabled arc; back on FREE it shows its own value again.
void showSyncedValue (OrvaneEditor::Control& control, int syncIndex, float bpm)
{
    // Index 0 is the FREE item. Without a parameter to ask, the label is given its own text back
    // and so stays as it is.
    const auto text = syncIndex > 0 ? orvane::syncedValueText (control.info, syncIndex, bpm)
                      : control.param != nullptr ? control.param->getCurrentValueAsText()
                                                 : control.valueLabel.getText();
    control.valueLabel.setText (text, juce::dontSendNotification);
    control.valueLabel.setColour (juce::Label::textColourId,
                                  syncIndex > 0 ? colours::dim : valueTextColour());
}
} // namespace

//==============================================================================
OrvaneEditor::Control::Control (juce::AudioProcessorValueTreeState& parameters,
                                const orvane::ParamInfo& row)
    : info (row)
{
    // Sets up labels for both kinds of row, but only a knob row shows the value label; a list
    // already displays its item.
    nameLabel.setText (info.name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::FontOptions (11.0f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, colours::dim);
    addAndMakeVisible (nameLabel);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (juce::FontOptions (10.5f, juce::Font::plain));
    valueLabel.setColour (juce::Label::textColourId, valueTextColour());

    // What a screen reader says of the control: the name the host shows, then the value.
    widget().setTitle (juce::String (info.section) + " " + orvane::hostLabel (info));
    widget().setDescription (info.help);

    // Only one of the two widgets is shown and attached. A choice row returns before param is
    // looked up, so code that handles both kinds must not count on param.
    if (orvane::isChoice (info))
    {
        // Item id k + 1 stands for choice index k, as the combo box attachment expects.
        choiceBox.addItemList (juce::StringArray::fromTokens (info.choices, "|", ""), 1);
        choiceBox.setTooltip (info.help);
        addAndMakeVisible (choiceBox);
        choiceAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
                parameters, info.id, choiceBox);
        return;
    }

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setTooltip (info.help);
    // The default is in the parameter's own units, the same units the knob works in, not in the
    // host's 0 to 1.
    knob.setDoubleClickReturnValue (true, info.defaultValue);
    addAndMakeVisible (knob);
    addAndMakeVisible (valueLabel);

    // The attachment gives the knob the parameter's range and skew; the label shows the
    // parameter's own text, so it always reads exactly what a host would show.
    knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        parameters, info.id, knob);
    param = parameters.getParameter (info.id);

    // While its Sync row has taken it over, the knob's label belongs to the editor's timer.
    const bool isSyncable = hasId (*this, "lrate") || hasId (*this, "dtime");
    // Being disabled silences only the two syncable knobs. The arpeggiator's gate knob is disabled
    // at times as well, yet its label keeps following the parameter.
    knob.onValueChange = [this, isSyncable]
    {
        if (param != nullptr && (knob.isEnabled() || ! isSyncable))
            valueLabel.setText (param->getCurrentValueAsText(), juce::dontSendNotification);
    };

    // The attachment set the knob's first value before onValueChange existed, so the first text
    // has to be written by hand.
    if (param != nullptr)
        valueLabel.setText (param->getCurrentValueAsText(), juce::dontSendNotification);
}

OrvaneEditor::Control::~Control() = default;

juce::Component& OrvaneEditor::Control::widget() noexcept
{
    // The cast gives both branches of the conditional one common type; without it a ChoiceBox and
    // a Knob have none.
    return orvane::isChoice (info) ? static_cast<juce::Component&> (choiceBox) : knob;
}

// Returns the same object as widget(), seen through its other base class. Both must choose by the
// same test, or the menu would be wired to the hidden widget.
ControlHooks& OrvaneEditor::Control::hooks() noexcept
{
    return orvane::isChoice (info) ? static_cast<ControlHooks&> (choiceBox) : knob;
}

void OrvaneEditor::Control::setWaitingForController (bool shouldWait)
{
    // The timer calls this for all controls on each tick, so a repaint is asked for only when the
    // state really changes.
    if (std::exchange (isWaiting, shouldWait) != shouldWait)
        repaint();
}

// Drawn after the children, because the knob or list would otherwise cover parts of the outline.
void OrvaneEditor::Control::paintOverChildren (juce::Graphics& g)
{
    if (! isWaiting)
        return;
    g.setColour (colours::accent);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.5f), 4.0f, 1.5f);
}

// Opens a text field over the widget. Return offers the text to onEntered and closes the field
// only if it was accepted; the other ways out drop what was typed.
void OrvaneEditor::Control::showValueEditor (const juce::String& text)
{
    valueEditor = std::make_unique<juce::TextEditor>();
    auto& field = *valueEditor;
    field.setTitle (widget().getTitle());
    field.setJustification (juce::Justification::centred);
    field.setFont (juce::FontOptions (12.0f));
    field.setSelectAllWhenFocused (true);
    // The false keeps the field from announcing its starting text as a change.
    field.setText (text, false);
    const auto area = widget().getBounds();
    // Centres a 20-unit-high field on the widget and leaves 2 units at either side: a control 62
    // wide gets a field 58 wide at x = 2.
    field.setBounds (area.withSizeKeepingCentre (getWidth() - 4, 20).withX (2));
    addAndMakeVisible (field);
    field.onReturnKey = [this]
    {
        // A refused text stays in the field, selected, so that the next key typed replaces it.
        if (onEntered && onEntered (valueEditor->getText()))
            closeValueEditor();
        else
            valueEditor->selectAll();
    };
    field.onEscapeKey = [this] { closeValueEditor(); };
    field.onFocusLost = [this] { closeValueEditor(); };
    // Comes last, since a component can take the focus only once it is visible on screen.
    field.grabKeyboardFocus();
}

void OrvaneEditor::Control::closeValueEditor()
{
    // Hiding the field or moving the focus can fire onFocusLost, which leads back here. The
    // visibility test ends that second call, so the field must be hidden before the focus moves.
    if (valueEditor == nullptr || ! valueEditor->isVisible())
        return;
    // Back to the control, so that Tab and the arrow keys go on from where they were.
    valueEditor->setVisible (false);
    if (widget().isShowing())
        widget().grabKeyboardFocus();
    // Called from the field's own callbacks: it goes once they have returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Control> (this)]
                                     {
                                         // By the time this message runs the control may be gone,
                                         // or a new field may have been opened. Only a field that
                                         // is still hidden is deleted.
                                         if (safe != nullptr && safe->valueEditor != nullptr
                                             && ! safe->valueEditor->isVisible())
                                             safe->valueEditor.reset();
                                     });
}

void OrvaneEditor::Control::resized()
{
    // A control 82 high gives 14 to the name and has 68 left. A list then sits at 14 + 22 - 6 =
    // 30; a knob gets 55 from y = 14, with its 13-unit value label at 69.
    const auto w = getWidth();
    const auto h = getHeight();
    const auto nameHeight = juce::jmin (14, h);
    const auto rest = h - nameHeight;

    nameLabel.setBounds (0, 0, w, nameHeight);

    if (orvane::isChoice (info))
    {
        // Sits a little above the middle of what is left, level with the knobs' dials.
        choiceBox.setBounds (2, nameHeight + (rest - 24) / 2 - 6, w - 4, 24);
        return;
    }

    // Limiting the label to what is left keeps the knob's height from going negative in a very low
    // control.
    const auto valueHeight = juce::jmin (13, rest);
    valueLabel.setBounds (0, h - valueHeight, w, valueHeight);
    knob.setBounds (0, nameHeight, w, rest - valueHeight);
}

//==============================================================================
juce::RangedAudioParameter& OrvaneEditor::parameterOf (const Control& control) const
{
    // Dereferenced without a test, so a table id must also be registered with the processor's
    // parameters.
    return *processor.parameters.getParameter (control.info.id);
}

// Takes the value in the parameter's own units. The begin and end calls frame it as one complete
// touch, which is how a host tells a user's change from other changes when it records automation.
void OrvaneEditor::setAsGesture (const Control& control, float value)
{
    auto& parameter = parameterOf (control);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

// The result goes back to the field's Return handler: false keeps the field open for another try.
bool OrvaneEditor::enterValue (Control& control, const juce::String& text)
{
    const auto reading = orvane::readValue (control.info, text);
    if (! reading.value)
    {
        showRefusal (control, reading.problem);
        return false;
    }
    // A number outside the range that was read successfully is moved to the nearer end: 150 on a
    // range of 0 to 100 sets 100.
    setAsGesture (control, juce::jlimit (control.info.minValue, control.info.maxValue, *reading.value));
    return true;
}

void OrvaneEditor::showRefusal (Control& control, const juce::String& message)
{
    // Capitalises the first letter only, so that a problem worded as a phrase reads as a sentence.
    lastRefusal = message.substring (0, 1).toUpperCase() + message.substring (1);
    juce::AttributedString text;
    text.append (lastRefusal, juce::FontOptions (12.0f), colours::text);
    text.setJustification (juce::Justification::centred);
    // Shown for three seconds or until a click. The last argument stops the bubble from deleting
    // itself, because it is a member that is used again.
    refusalBubble.showAt (&control, text, 3000, true, false);
}

// Only builds the menu; showControlMenu displays it. Labels, ticks and enabled states are a
// snapshot taken here, while the actions run later.
juce::PopupMenu OrvaneEditor::controlMenu (Control& control)
{
    // The distance from the table's start is the row index, which works only while info refers to
    // the table's own row. A copied row would give a meaningless number.
    const auto row = (int) (&control.info - orvane::paramTable());
    const auto bound = processor.midiControl.controllerFor (row);
    const bool isWaiting = processor.midiControl.learningParameter() == row;
    const juce::Component::SafePointer<OrvaneEditor> safe (this);
    // Menus are asynchronous, so an item may be chosen after the window has closed. This wrapper
    // runs the action only if the editor still exists, and an action may capture a control by
    // reference because the controls belong to the editor.
    const auto withEditor = [safe] (auto action)
    {
        return [safe, action]
        {
            if (safe != nullptr)
                action (*safe);
        };
    };

    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String (control.info.section) + " " + orvane::hostLabel (control.info));
    if (isWaiting)
        menu.addItem ("Cancel MIDI learn", withEditor ([] (OrvaneEditor& e) { e.processor.midiControl.stopLearning(); }));
    else
        menu.addItem ("Learn MIDI CC", withEditor ([row] (OrvaneEditor& e) { e.processor.midiControl.startLearning (row); }));
    // For information only: it is disabled and has no action.
    menu.addItem (bound == orvane::MidiControl::none ? juce::String ("No MIDI CC") : "MIDI CC " + juce::String (bound),
                  false, false, nullptr);
    menu.addItem ("Forget", bound != orvane::MidiControl::none, false,
                  withEditor ([row] (OrvaneEditor& e) { e.processor.midiControl.forget (row); }));
    menu.addSeparator();
    menu.addItem ("Reset to default", withEditor ([&control] (OrvaneEditor& e)
                                                  { e.setAsGesture (control, control.info.defaultValue); }));
    menu.addItem ("Enter value...", withEditor ([&control] (OrvaneEditor& e)
                                                {
                                                    auto& parameter = e.parameterOf (control);
                                                    // Starts from the text a host would show, so the
                                                    // user edits a value in the form in which it is
                                                    // displayed.
                                                    control.showValueEditor (parameter.getCurrentValueAsText());
                                                }));
    menu.addSeparator();
    menu.addItem ("Undo", processor.canUndo(), false, withEditor ([] (OrvaneEditor& e) { e.undo(); }));
    menu.addItem ("Redo", processor.canRedo(), false, withEditor ([] (OrvaneEditor& e) { e.redo(); }));
    menu.addSeparator();
    const bool followsPrograms = processor.midiControl.followsProgramChanges.load();
    // The action stores the opposite of the state the tick showed when the menu was built.
    menu.addItem ("Follow MIDI Program Change", true, followsPrograms,
                  withEditor ([followsPrograms] (OrvaneEditor& e)
                              { e.processor.midiControl.followsProgramChanges = ! followsPrograms; }));
    return menu;
}

void OrvaneEditor::showControlMenu (Control& control)
{
    // Goes through a replaceable function, so the way a menu is displayed can be changed without
    // touching the code that builds it.
    showMenu (controlMenu (control), control);
}

void OrvaneEditor::undo()
{
    processor.undo();
}

void OrvaneEditor::redo()
{
    processor.redo();
}

//==============================================================================
OrvaneEditor::OrvaneEditor (OrvaneProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), prevButton ("<"), nextButton (">"),
      presetMenu (p, presetBox), keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      tooltips (this, 600), scope (p.scope)
{
    showMenu = [] (juce::PopupMenu menu, Control& control)
    { menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&control.widget())); };

    setLookAndFeel (&look);
    addAndMakeVisible (content);
    content.setLookAndFeel (&look);

    // The sections must exist before the controls are made, because the loop below files each
    // control under its title.
    for (auto* const* title = orvane::sectionOrder(); *title != nullptr; ++title)
        sections.push_back ({ *title, {}, {} });

    const auto* table = orvane::paramTable();

    // Controls are added in table order, so the index of a control is also its parameter index.
    // The timer relies on this when it marks the control that is learning.
    for (int i = 0; i < orvane::numParams; ++i)
    {
        // The array owns the control; the sections hold plain pointers to it.
        auto* control = controls.add (new Control (processor.parameters, table[i]));
        content.addAndMakeVisible (control);

        auto& hooks = control->hooks();
        hooks.onMenu = [this, control] { showControlMenu (*control); };
        hooks.isWaitingForController = [control] { return control->isWaitingForController(); };
        hooks.onCancelWaiting = [this, control]
        {
            processor.midiControl.stopLearning();
            // Removes the mark at once rather than on the next tick.
            control->setWaitingForController (false);
        };
        control->onEntered = [this, control] (const juce::String& text) { return enterValue (*control, text); };

        // A row whose section matches none of the titles would land in no panel, and layOut would
        // never give it bounds.
        for (auto& section : sections)
            if (section.title == table[i].section)
                section.controls.push_back (control);
    }

    setUpPresetBrowser();
    setUpTuningMenu();
    setUpKeyboard();
    content.addAndMakeVisible (scope);
    // Needs the filled sections, as does the focus order set just after it.
    layOut();
    setUpAccessibility();
    // Added last so that it lies above the controls, and added hidden; showRefusal brings it up.
    content.addChildComponent (refusalBubble);

    setResizable (true, true);
    // Half to double size: 560 x 360 up to 2240 x 1440.
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // Setting the size calls resized(), which gives the content its first transform.
    setSize (designWidth, designHeight);

    // About thirty ticks a second, which is also the longest the window normally lags behind a
    // change made in the processor.
    startTimer (33);
}

OrvaneEditor::~OrvaneEditor()
{
    // The members go after this body; the editor must not point at `look` by then.
    setLookAndFeel (nullptr);
}

void OrvaneEditor::setUpPresetBrowser()
{
    const auto programChanged =
        juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true);

    // Ids fall into two ranges: 1 up to the number of programs stands for program id - 1, and from
    // firstUserId on for an index into the user library. Other ids, such as 0 for no selection, do
    // nothing.
    presetBox.onChange = [this, programChanged]
    {
        const auto id = presetBox.getSelectedId();
        const auto& user = presetBox.library().presets;

        if (id > 0 && id <= processor.getNumPrograms())
        {
            processor.setCurrentProgram (id - 1);
            // The host keeps its own program display and has to be told. User presets are not host
            // programs, so their branch sends nothing.
            processor.updateHostDisplay (programChanged);
        }
        else if (id >= PresetBrowser::firstUserId && id - PresetBrowser::firstUserId < (int) user.size())
        {
            processor.loadUserPreset (user[(size_t) (id - PresetBrowser::firstUserId)]);
        }
    };

    // A rebuilt list has lost what it showed: put the name back at once.
    presetBox.onRescan = [this]
    {
        shownPresetText = {};
        // No preset has the id -1, so showPresetName cannot take its early return, even when the
        // name is empty and the id is 0.
        shownPresetId = -1;
        showPresetName();
    };

    // The arrows only move the processor; the browser catches up on the next tick.
    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };

    content.addAndMakeVisible (presetBox);
    content.addAndMakeVisible (prevButton);
    content.addAndMakeVisible (nextButton);
    content.addAndMakeVisible (presetMenu);
}

// Factory programs first, then the user's presets in browser order, round and round.
void OrvaneEditor::stepPreset (int delta)
{
    // Rescanning first makes the positions below match the current library. The reference to the
    // presets is taken only after that.
    presetBox.rescan();
    const auto& user = presetBox.library().presets;
    const auto numPrograms = processor.getNumPrograms();
    const auto total = numPrograms + (int) user.size();

    // Positions number the factory programs from 0 and continue with the user presets; -1 means
    // that the current sound has no place in the list.
    auto position = processor.currentProgram.load();
    if (position < 0 || position >= numPrograms)
        position = -1;
    // A user preset outranks the program number. If it is no longer in the library, the position
    // found above stands.
    if (const auto origin = processor.userPresetOrigin())
        if (const auto id = presetBox.idOf (origin->name, origin->category); id > 0)
            position = numPrograms + id - PresetBrowser::firstUserId;

    // Adding total keeps the remainder from going negative. With 60 programs and 3 user presets,
    // 62 + 1 wraps to 0 and 0 - 1 wraps to 62. Without a position, forward starts at the first
    // entry and back at the last.
    const auto next = position < 0 ? (delta > 0 ? 0 : total - 1) : (position + delta + total) % total;
    if (next < numPrograms)
    {
        processor.setCurrentProgram (next);
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    }
    else
    {
        processor.loadUserPreset (user[(size_t) (next - numPrograms)]);
    }
}

void OrvaneEditor::setUpTuningMenu()
{
    tuningButton.setButtonText (tuningButtonText());
    tuningButton.setTooltip ("Tuning and MPE: load a Scala scale (.scl) and keyboard mapping "
                             "(.kbm), return to standard tuning, switch MPE on or off.");
    tuningButton.onClick = [this] { showTuningMenu(); };
    content.addAndMakeVisible (tuningButton);
}

juce::String OrvaneEditor::tuningButtonText() const
{
    // Set-up, file loading and the timer share this text, so the button reads the same whichever
    // of them wrote it. A scale without a description shows as SCALE.
    if (processor.tuning.isStandard())
        return "TUNING";
    const auto description = processor.tuning.getDescription().trim();
    return description.isNotEmpty() ? description : juce::String ("SCALE");
}

void OrvaneEditor::showTuningMenu()
{
    const bool isStandard = processor.tuning.isStandard();
    const bool isMpeOn = processor.mpe.enabled.load();

    juce::PopupMenu menu;
    menu.addSectionHeader (isStandard ? juce::String ("Standard tuning")
                                      : processor.tuning.getDescription().trim());
    menu.addItem ("Load scale (.scl)...", [this] { chooseTuningFile (false); });
    // Offered only with a scale loaded, because readTuningFile loads a mapping together with the
    // text of the current scale.
    menu.addItem ("Load keyboard mapping (.kbm)...", ! isStandard, false,
                  [this] { chooseTuningFile (true); });
    menu.addItem ("Standard tuning", ! isStandard, false, [this] { processor.tuning.clear(); });
    menu.addSeparator();
    menu.addItem ("MPE", true, isMpeOn,
                  [this, isMpeOn] { processor.mpe.enabled.store (! isMpeOn); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (tuningButton));
}

void OrvaneEditor::chooseTuningFile (bool isMapping)
{
    // Held as a member because the chooser must outlive this call; the dialog runs asynchronously
    // and would close with it.
    fileChooser = std::make_unique<juce::FileChooser> (
        isMapping ? "Load a Scala keyboard mapping" : "Load a Scala scale",
        juce::File::getSpecialLocation (juce::File::userHomeDirectory),
        isMapping ? "*.kbm" : "*.scl");
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [this, isMapping] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();
                                  // An empty file means that the user cancelled.
                                  if (file != juce::File())
                                      loadTuningFile (file, isMapping);
                              });
}

juce::String OrvaneEditor::readTuningFile (const juce::File& file, bool isMapping)
{
    // Scala files are a few kilobytes; anything near this is not one.
    constexpr juce::int64 maxBytes = 4 * 1024 * 1024;
    // Stays empty on success; otherwise it says what was wrong. The size is checked before the
    // file is read into memory.
    juce::String problem;
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        problem = "not a readable Scala file";
    else if (isMapping)
        problem = processor.tuning.load (processor.tuning.getScaleText(), file.loadFileAsString());
    else
        // A new scale starts without a mapping: the old one was made for another scale.
        problem = processor.tuning.load (file.loadFileAsString(), {});

    tuningButton.setButtonText (tuningButtonText());
    return problem;
}

void OrvaneEditor::loadTuningFile (const juce::File& file, bool isMapping)
{
    // The reading itself shows no dialog, so it can be used without one; only this wrapper reports
    // the problem to the user.
    if (const auto problem = readTuningFile (file, isMapping); problem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Tuning not loaded",
                                                file.getFileName() + ": " + problem, "OK", this);
}

void OrvaneEditor::setUpKeyboard()
{
    keyboard.setAvailableRange (24, 108);
    keyboard.setLowestVisibleKey (36);
    keyboard.setKeyWidth (18.0f);

    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId,
                        colours::accent.withAlpha ((juce::uint8) 0xb2));
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                        colours::violet.withAlpha ((juce::uint8) 0x4c));
    keyboard.setColour (juce::MidiKeyboardComponent::upDownButtonBackgroundColourId,
                        juce::Colour (0x00000000));
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, colours::bg);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffd9d5e0));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xff1a1820));

    content.addAndMakeVisible (keyboard);
    // Added after the keyboard so that its marks are drawn on top. It lets mouse clicks through to
    // the keys below.
    content.addAndMakeVisible (computerKeys);
}

void OrvaneEditor::setUpAccessibility()
{
    // The editor takes the keys whenever nothing inside it does, so that the computer keyboard
    // plays after any control has been used.
    setWantsKeyboardFocus (true);

    prevButton.setTitle ("Previous preset");
    nextButton.setTitle ("Next preset");
    presetBox.setTitle ("Preset");
    presetMenu.setTitle ("Preset menu");
    tuningButton.setTitle ("Tuning and MPE");
    keyboard.setTitle ("Keyboard");

    // Counts from 1, because JUCE takes 0 to mean that no explicit order was given.
    int order = 1;
    for (juce::Component* header : { static_cast<juce::Component*> (&tuningButton), static_cast<juce::Component*> (&prevButton),
                                     static_cast<juce::Component*> (&presetBox), static_cast<juce::Component*> (&nextButton),
                                     static_cast<juce::Component*> (&presetMenu) })
        header->setExplicitFocusOrder (order++);
    // Tab follows the panels as they are seen, section by section, and reaches the keyboard last.
    for (const auto& section : sections)
        for (auto* control : section.controls)
            control->setExplicitFocusOrder (order++);
    keyboard.setExplicitFocusOrder (order);
}

void OrvaneEditor::layOut()
{
    content.setBounds (0, 0, designWidth, designHeight);

    presetBox.setBounds (772, 18, 266, 28);
    prevButton.setBounds (presetBox.getX() - 34, 18, 30, 28);
    nextButton.setBounds (presetBox.getRight() + 4, 18, 30, 28);
    presetMenu.setBounds (nextButton.getRight() + 4, 18, 30, 28);
    // In the free stretch of the header between the light and the preset arrows.
    tuningButton.setBounds (592, 18, 136, 28);
    // In the free stretch of the header between the subtitle's end and the light.
    scope.setBounds (330, 14, 196, 40);

    for (size_t k = 0; k < sections.size(); ++k)
    {
        auto& section = sections[k];
        // Four panels to a row, with gaps of 10 units. Section 6 falls in column 2, row 1, and
        // starts at 14 + 550 = 564 and 64 + 188 = 252.
        const auto column = (int) k % 4;
        const auto row = (int) k / 4;
        section.area = { 14 + 275 * column, 64 + 188 * row, 265, 178 };

        // One row of up to four controls, or two rows with the extra control in the first.
        const auto n = (int) section.controls.size();
        // Seven controls make rows of four and three, each 72 high, which fill the 144 units below
        // the title. A single row is 82 high and is moved down by (144 - 82) / 2 = 31 to sit in
        // the middle.
        const auto rows = n <= 4 ? 1 : 2;
        const auto rowHeight = n <= 4 ? 82 : 72;
        const auto firstRowCount = n <= 4 ? n : (n + 1) / 2;
        const auto top = section.area.getY() + 26 + (144 - rows * rowHeight) / 2;

        for (int r = 0; r < rows; ++r)
        {
            const auto begin = r == 0 ? 0 : firstRowCount;
            const auto end = r == 0 ? firstRowCount : n;

            auto weightSum = 0.0f;

            for (int i = begin; i < end; ++i)
                weightSum += weightOf (*section.controls[(size_t) i]);

            // Rows of four knobs' worth or more fill the 249-unit width; lighter rows are
            // centred at the width four knobs would have.
            const auto unit = 249.0f / juce::jmax (4.0f, weightSum);
            // Two knobs have a unit of 249 / 4 = 62.25 and use 124.5, so they start 62.25 further
            // in. A row weighing 4 or more leaves nothing over and starts at the margin.
            auto x = (float) (section.area.getX() + 8) + (249.0f - weightSum * unit) * 0.5f;

            for (int i = begin; i < end; ++i)
            {
                auto& control = *section.controls[(size_t) i];
                const auto width = weightOf (control) * unit;
                control.setBounds ((int) x, top + r * rowHeight, (int) width, rowHeight);

                // Advance by the exact width so that truncation errors don't add up.
                x += width;
            }
        }
    }

    keyboard.setBounds (14, 628, 1092, 78);
    // The marks are drawn at positions asked of the keyboard, so the two must have the same
    // bounds.
    computerKeys.setBounds (keyboard.getBounds());

    // 24..108 holds exactly 50 white keys: the whole range fills the width, nothing scrolls.
    keyboard.setKeyWidth (1092.0f / 50.0f);
}

//==============================================================================
void OrvaneEditor::paint (juce::Graphics& g)
{
    // Filled before the transform is set, so the background covers the real window at any size.
    g.fillAll (colours::bg);

    // Only the content component carries a transform of its own. What the editor paints itself
    // needs the same scale here, or the panels would not line up with their controls.
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));

    g.setColour (colours::text);
    g.setFont (juce::FontOptions (26.0f, juce::Font::bold));
    g.drawText ("O R V A N E", juce::Rectangle<int> (18, 12, 520, 32),
                juce::Justification::centredLeft, true);

    g.setColour (colours::accent);
    g.setFont (juce::FontOptions (10.5f, juce::Font::bold));
    g.drawText ("DARK  80s  SYNTHESIZER", juce::Rectangle<int> (20, 42, 520, 14),
                juce::Justification::centredLeft, true);

    // Glows faintly in silence and is fully lit from half scale up.
    g.setColour (colours::accent.withAlpha (0.15f + 0.85f * juce::jmin (2.0f * shownLevel, 1.0f)));
    // A level of 0 gives an opacity of 0.15, a level of 0.25 gives 0.575, and from 0.5 up it is 1.
    g.fillEllipse (lightBounds);

    for (const auto& section : sections)
    {
        const auto a = section.area.toFloat();

        g.setColour (colours::panel);
        g.fillRoundedRectangle (a, 6.0f);

        // Half a unit in, so the one-unit outline lands on whole pixels at the default size.
        g.setColour (colours::edge);
        g.drawRoundedRectangle ({ a.getX() + 0.5f, a.getY() + 0.5f,
                                  juce::jmax (a.getWidth() - 1.0f, 0.0f),
                                  juce::jmax (a.getHeight() - 1.0f, 0.0f) },
                                6.0f, 1.0f);

        g.setColour (colours::violet);
        g.setFont (juce::FontOptions (10.5f, juce::Font::bold));
        g.drawText (section.title,
                    juce::Rectangle<float> (a.getX() + 10.0f, a.getY() + 6.0f, 200.0f, 14.0f),
                    juce::Justification::centredLeft, true);

        g.setColour (colours::accent.withAlpha ((juce::uint8) 0x99));
        g.fillRect (juce::Rectangle<float> (a.getX() + 10.0f, a.getY() + 21.0f, 18.0f, 1.0f));
    }
}

void OrvaneEditor::resized()
{
    // One transform scales everything; the layout itself never changes.
    content.setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));
}

void OrvaneEditor::timerCallback()
{
    const auto level = processor.outputLevel.load();

    // shownLevel moves only when the light is redrawn, so a slow drift adds up until it passes the
    // threshold instead of being missed.
    if (std::abs (level - shownLevel) > 0.01f)
    {
        shownLevel = level;
        // Repaint areas are in window pixels: at half size the area becomes 270, 10, 17 x 12.
        const auto scale = (float) getWidth() / (float) designWidth;
        repaint ((lightRepaintArea * scale)
                     .getSmallestIntegerContainer()
                     .getIntersection (getLocalBounds()));
    }

    scope.update();

    // A state loaded by the host may bring another tuning.
    if (const auto text = tuningButtonText(); text != tuningButton.getButtonText())
        tuningButton.setButtonText (text);

    showPresetName();

    // Learning can be stopped from the menu or with Escape without telling the control. Comparing
    // each index with the learning one clears such marks and sets a new one.
    const auto learning = processor.midiControl.learningParameter();
    for (int i = 0; i < controls.size(); ++i)
        controls[i]->setWaitingForController (i == learning);

    // After start-up, a menu or a dialog, nothing inside the window may have the focus even
    // though the window has it; the keys should still play. A field of the window's own (the
    // stand-alone's tempo) keeps the focus it has.
    if (const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        (focused == nullptr || focused == getTopLevelComponent()) && isShowing())
        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            grabKeyboardFocus();

    // Raw values are in the parameter's own units, so a choice reads as its item index and 0.5
    // separates item 0 from the rest.
    const auto raw = [this] (const char* id)
    { return processor.parameters.getRawParameterValue (id)->load(); };

    const auto isLfoFree = raw ("lsync") < 0.5f;
    const auto isDelayFree = raw ("dsync") < 0.5f;
    const auto isArpOn = raw ("arp") > 0.5f;
    const auto bpm = processor.tempo.currentBpm.load();

    // The branches reach straight for the knob or the list, so an id named here must keep its kind
    // of row in the table.
    for (auto* control : controls)
    {
        if (hasId (*control, "lrate"))
        {
            // A disabled knob stops writing its own label, which leaves the label to the line
            // below.
            control->knob.setEnabled (isLfoFree);
            showSyncedValue (*control, isLfoFree ? 0 : (int) raw ("lsync"), bpm);
        }
        else if (hasId (*control, "dtime"))
        {
            control->knob.setEnabled (isDelayFree);
            showSyncedValue (*control, isDelayFree ? 0 : (int) raw ("dsync"), bpm);
        }
        else if (hasId (*control, "arprate") || hasId (*control, "arpoct")
                 || hasId (*control, "arphold"))
            control->choiceBox.setEnabled (isArpOn);
        else if (hasId (*control, "arpgate"))
            control->knob.setEnabled (isArpOn);
    }
}

// The order decides who gets a key: undo and redo first, then Escape while learning, then the
// unmodified octave and velocity letters, and last the playing keys.
bool OrvaneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers().withoutMouseButtons();
    const auto code = key.getKeyCode();
    // Key codes for letters may arrive as capitals. Codes from 256 up, such as special keys,
    // become 0 and match no letter.
    const auto letter = code < 256 ? juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) : 0;

    if (mods.isCommandDown() && ! mods.isAltDown())
    {
        const bool isUndo = letter == 'z' && ! mods.isShiftDown();
        const bool isRedo = (letter == 'z' && mods.isShiftDown()) || (letter == 'y' && ! mods.isShiftDown());
        if (isUndo)
            undo();
        else if (isRedo)
            redo();
        // Other command shortcuts are reported as unused, so the host can still act on them.
        return isUndo || isRedo;
    }

    // Outside learning, Escape is not consumed here and goes on to the keyboard.
    if (code == juce::KeyPress::escapeKey && processor.midiControl.learningParameter() != orvane::MidiControl::none)
    {
        processor.midiControl.stopLearning();
        return true;
    }

    if (mods == juce::ModifierKeys())
    {
        switch (letter)
        {
            // These four letters are not among the playing keys. They count as used even at the
            // end of the range, where the setters hold the value.
            case 'z': computerKeys.setOctave (computerKeys.getOctave() - 1); return true;
            case 'x': computerKeys.setOctave (computerKeys.getOctave() + 1); return true;
            case 'c': computerKeys.setVelocity (computerKeys.getVelocity() - ComputerKeys::velocityStep); return true;
            case 'v': computerKeys.setVelocity (computerKeys.getVelocity() + ComputerKeys::velocityStep); return true;
            default: break;
        }
    }
    return keyboard.keyPressed (key);
}

bool OrvaneEditor::keyStateChanged (bool isKeyDown)
{
    // Letters typed into a value field are text, not notes.
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;
    // Notes start and stop here, since this call also comes when a key is let go.
    return keyboard.keyStateChanged (isKeyDown);
}

void OrvaneEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // The true includes child components, so moving from one control to another keeps notes
    // sounding. Once the focus leaves the window, key releases no longer arrive, and a held note
    // would never end.
    if (! hasKeyboardFocus (true))
        computerKeys.releaseAll();
}

void OrvaneEditor::focusLost (FocusChangeType)
{
    // The same test for the case in which the editor itself, not a child, had the focus.
    if (! hasKeyboardFocus (true))
        computerKeys.releaseAll();
}

// The name of the preset the sound came from, with an asterisk once any value differs from it;
// a user preset that is no longer in the library counts as differing.
void OrvaneEditor::showPresetName()
{
    // Gathers a name, a list id and the stored values to compare with. A user preset is considered
    // first, then a valid factory program; with neither, the box shows an empty text.
    juce::String name;
    int id = 0;
    std::optional<std::array<float, orvane::numParams>> reference;

    if (const auto origin = processor.userPresetOrigin())
    {
        name = origin->name;
        id = presetBox.idOf (origin->name, origin->category);
        // Values kept with the origin come first; the library's copy stands in only when there are
        // none.
        reference = origin->values;
        if (! reference && id > 0)
            reference = presetBox.library().presets[(size_t) (id - PresetBrowser::firstUserId)].values;
    }
    else if (const auto program = processor.currentProgram.load(); program >= 0 && program < processor.getNumPrograms())
    {
        // Not getCurrentProgram(): a sound from no factory program shows no name.
        name = processor.getProgramName (program);
        id = program + 1;
        reference = orvane::presetValues (program);
    }

    bool isEdited = name.isNotEmpty() && ! reference;
    const auto* table = orvane::paramTable();
    for (int i = 0; reference && ! isEdited && i < orvane::numParams; ++i)
    {
        const auto now = processor.parameters.getRawParameterValue (table[i].id)->load();
        // The tolerance follows the range, 0.001 on a range of 0 to 100, so rounding on the way
        // through the parameter doesn't count as an edit.
        isEdited = std::abs (now - (*reference)[(size_t) i]) > 1.0e-5f * (table[i].maxValue - table[i].minValue);
    }

    const auto text = isEdited ? name + " *" : name;
    // This runs on each tick, so the box is left alone unless the text or the id has changed.
    if (text == shownPresetText && id == shownPresetId)
        return;
    shownPresetText = text;
    shownPresetId = id;

    // No notification: the processor already has this sound. An edited sound shows as text of
    // its own, so that choosing its preset again is a change and loads the stored values.
    if (isEdited || id == 0)
        presetBox.setText (text, juce::dontSendNotification);
    else
        presetBox.setSelectedId (id, juce::dontSendNotification);
}
