#pragma once

#include "PresetBrowser.h"
#include "plugin/OrvaneProcessor.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** The small button beside the preset arrows and its menu: the user's own presets saved,
    renamed, deleted, imported and exported, and their folder opened. Every question goes through
    the three hooks below, which show dialogs by default and which tests answer instead. */
class PresetMenu : public juce::TextButton
{
public:
    PresetMenu (OrvaneProcessor&, PresetBrowser&);
    ~PresetMenu() override;

    /** The menu as the button shows it. */
    juce::PopupMenu makeMenu();

    void save();
    void saveAs();
    void rename();
    void remove();
    void importFiles();
    void exportFile();
    void openFolder();

    /** A yes/no question, such as "Replace ...?"; the answer comes later. */
    std::function<void (const juce::String& title, const juce::String& question, std::function<void (bool)>)> ask;

    /** A name and a category, for Save As and Rename; nothing is called on Cancel. */
    std::function<void (const juce::String& title,
                        const juce::String& name,
                        const juce::String& category,
                        std::function<void (juce::String, juce::String)>)>
        askName;

    /** A message the user reads, such as why a save failed. */
    std::function<void (const juce::String& title, const juce::String& message)> tell;

    /** The file chooser's answer, for Import (several files) and Export (one); empty: cancelled. */
    std::function<void (bool isSaving, std::function<void (juce::Array<juce::File>)>)> chooseFiles;

private:
    /** The user preset the sound came from, if it is still in the library. */
    const orvane::UserPreset* currentUserPreset() const;

    /** The sound as it is now, under a name and category. */
    orvane::UserPreset currentSound (const juce::String& name, const juce::String& category) const;

    /** Writes the preset to `file`, loads it as the sound's origin and rescans; says why not. */
    bool write (const orvane::UserPreset&, const juce::File& file);

    void saveNamed (const juce::String& name, const juce::String& category);
    void showDialogs();

    OrvaneProcessor& processor;
    PresetBrowser& browser;
    std::unique_ptr<juce::AlertWindow> nameDialog;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Component::SafePointer<PresetMenu> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
