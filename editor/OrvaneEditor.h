#pragma once

#include "ControlWidgets.h"
#include "ComputerKeys.h"
#include "OrvaneLook.h"
#include "PresetBrowser.h"
#include "PresetMenu.h"
#include "common/ParamTable.h"
#include "Scope.h"
#include "plugin/OrvaneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in window: a fixed 1120 x 720 design (header, twelve section panels with one control
    per parameter, on-screen keyboard) that a resize only scales. Talks to the processor through
    the parameter tree, the program functions, the keyboard state and the output level. */
class OrvaneEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit OrvaneEditor (OrvaneProcessor&);
    ~OrvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Light, browser and dependent controls follow the processor; runs every 33 ms. */
    void timerCallback() override;

    /** Undo and redo, Escape for MIDI learn, and the computer keys that play: whatever the
        focused control leaves. */
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** One knob (continuous row) or drop-down list (choice row) with its name and, for a knob, its
        value text, bound to its parameter. Draws nothing itself: the panel shows through. */
    class Control : public juce::Component
    {
    public:
        Control (juce::AudioProcessorValueTreeState&, const orvane::ParamInfo&);
        ~Control() override;

        void resized() override;
        /** Marks the control while it waits for a controller to learn. */
        void paintOverChildren (juce::Graphics&) override;

        void setWaitingForController (bool);
        bool isWaitingForController() const noexcept { return isWaiting; }

        /** "Enter value...": a text field over the control; Return hands its text to `onEntered`
            (which says whether it could use it), Escape or a click elsewhere closes it. */
        void showValueEditor (const juce::String& text);
        void closeValueEditor();
        juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
        std::function<bool (const juce::String&)> onEntered;

        /** The knob or the list, whichever this row shows. */
        juce::Component& widget() noexcept;
        ControlHooks& hooks() noexcept;

        const orvane::ParamInfo& info;
        juce::Label nameLabel;
        juce::Label valueLabel;
        Knob knob;
        ChoiceBox choiceBox;
        juce::RangedAudioParameter* param = nullptr;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> choiceAttachment;

    private:
        bool isWaiting = false;
        std::unique_ptr<juce::TextEditor> valueEditor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
    };

    /** A titled panel and the controls placed in it, in parameter-table order. */
    struct Section
    {
        juce::String title;
        std::vector<Control*> controls;
        juce::Rectangle<int> area;
    };

private:
    void setUpPresetBrowser();
    void showPresetName();
    void stepPreset (int delta);
    void setUpTuningMenu();
    void showTuningMenu();
    void chooseTuningFile (bool isMapping);
    /** Reads a .scl (isMapping false) or .kbm file into the tuning; returns why it could not,
        or an empty string. */
    juce::String readTuningFile (const juce::File& file, bool isMapping);
    /** readTuningFile, telling the player in a message box if the file was refused. */
    void loadTuningFile (const juce::File& file, bool isMapping);
    /** The tuning button's text: the scale's description, or what it is for. */
    juce::String tuningButtonText() const;
    void setUpKeyboard();
    void layOut();
    /** Screen readers get every control's title and value; Tab goes through the header, then
        section by section in reading order, then the keyboard. */
    void setUpAccessibility();

    /** The right-click menu of a control: MIDI learn, its binding, reset, a typed value, undo. */
    juce::PopupMenu controlMenu (Control&);
    void showControlMenu (Control&);
    /** Sets a control's parameter as one gesture, so that it is one step to undo. */
    void setAsGesture (const Control&, float value);
    /** Takes a typed value for a control; a refusal is shown and the value stays. */
    bool enterValue (Control&, const juce::String& text);
    void showRefusal (Control&, const juce::String& message);
    juce::RangedAudioParameter& parameterOf (const Control&) const;
    void undo();
    void redo();

    // The look-and-feel comes first so that it outlives every component that draws with it.
    OrvaneProcessor& processor;
    OrvaneLook look;
    juce::Component content;
    juce::OwnedArray<Control> controls;
    std::vector<Section> sections;
    PresetBrowser presetBox;
    juce::TextButton prevButton;
    juce::TextButton nextButton;
    PresetMenu presetMenu;
    juce::TextButton tuningButton;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::MidiKeyboardComponent keyboard;
    ComputerKeys computerKeys { keyboard };
    juce::TooltipWindow tooltips;
    juce::BubbleMessageComponent refusalBubble;
    juce::String lastRefusal;
    /** Shows a control's menu; tests replace it, since a real menu needs a window manager. */
    std::function<void (juce::PopupMenu, Control&)> showMenu;
    Scope scope;
    float shownLevel = 0.0f;
    juce::String shownPresetText;
    int shownPresetId = -1;

    // Lets the editor's tests read the fixed layout without widening the editor's interface.
    friend struct OrvaneEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneEditor)
};
