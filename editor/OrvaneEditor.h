#pragma once

#include "OrvaneLook.h"
#include "PresetBrowser.h"
#include "PresetMenu.h"
#include "Scope.h"
#include "plugin/OrvaneProcessor.h"
#include "plugin/ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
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

    /** One knob (continuous row) or drop-down list (choice row) with its name and, for a knob, its
        value text, bound to its parameter. Draws nothing itself: the panel shows through. */
    class Control : public juce::Component
    {
    public:
        Control (juce::AudioProcessorValueTreeState&, const orvane::ParamInfo&);
        ~Control() override;

        void resized() override;

        const orvane::ParamInfo& info;
        juce::Label nameLabel;
        juce::Label valueLabel;
        juce::Slider knob;
        juce::ComboBox choiceBox;
        juce::RangedAudioParameter* param = nullptr;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> choiceAttachment;

    private:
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
    juce::TooltipWindow tooltips;
    Scope scope;
    float shownLevel = 0.0f;
    juce::String shownPresetText;
    int shownPresetId = -1;

    // Lets the editor's tests read the fixed layout without widening the editor's interface.
    friend struct OrvaneEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneEditor)
};
