#pragma once

#include "plugin/UserPresets.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/** The header's preset list: the factory bank under its categories, then the user's own presets
    under theirs. The user's folder is read again every time the list opens, so a file copied
    there shows without a restart. Item ids: program number + 1 for the factory presets,
    firstUserId + k for the k-th preset of library(). */
class PresetBrowser : public juce::ComboBox
{
public:
    static constexpr int firstUserId = 1001;

    PresetBrowser();

    /** Reads the user's folder again and rebuilds the list; then calls onRescan. */
    void rescan();

    void showPopup() override;

    const orvane::PresetLibrary& library() const noexcept { return userPresets; }
    juce::File folder() const { return orvane::userPresetFolder(); }

    /** The id of a user preset of the library, or 0 when it is not there (any more). */
    int idOf (const juce::String& name, const juce::String& category) const;

    /** Called after every rescan, when the shown text has to be put back. */
    std::function<void()> onRescan;

private:
    orvane::PresetLibrary userPresets;
};
