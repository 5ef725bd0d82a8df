/*
 * Fills a combo box with factory and user presets and keeps it in step with the user's folder. A
 * rescan replaces the library first and then rebuilds items, headings and tooltip from it, so item
 * ids and library indexes agree until the next rescan.
 */
#include "PresetBrowser.h"

#include "plugin/Presets.h"

namespace
{
constexpr const char* baseTooltip = "Presets. Arrows step through them.";
}

PresetBrowser::PresetBrowser() : juce::ComboBox (juce::String())
{
    rescan();
}

void PresetBrowser::rescan()
{
    userPresets = orvane::scanPresetLibrary (folder());
    // Silent, because emptying the list is no choice of the user's and must not reach listeners as
    // one.
    clear (juce::dontSendNotification);

    const auto& presets = orvane::presets();
    for (auto* const* category = orvane::presetCategories(); *category != nullptr; ++category)
    {
        const juce::String c (*category);
        if (c.isNotEmpty())
            addSectionHeading (c);
        for (size_t i = 0; i < presets.size(); ++i)
            if (c == presets[i].category && juce::String (presets[i].name).isNotEmpty())
                addItem (presets[i].name, (int) i + 1);
    }

    // The library comes sorted by category, so one heading starts each run of them.
    juce::String heading;
    for (size_t k = 0; k < userPresets.presets.size(); ++k)
    {
        const auto& preset = userPresets.presets[k];
        if (k == 0 || preset.category != heading)
        {
            heading = preset.category;
            addSectionHeading (heading == orvane::userCategory ? heading : "User " + heading);
        }
        // The third library entry, k = 2, gets id 1003. Ids follow the sorted order, so they may
        // shift when files come or go; idOf() finds a preset again by name and category.
        addItem (preset.name, firstUserId + (int) k);
    }

    auto tooltip = juce::String (baseTooltip);
    if (! userPresets.skipped.isEmpty())
        tooltip << "\n" << userPresets.skipped.size() << " file(s) in " << folder().getFullPathName()
                << " skipped:\n" << userPresets.skipped.joinIntoString ("\n");
    setTooltip (tooltip);

    if (onRescan)
        onRescan();
}

void PresetBrowser::showPopup()
{
    rescan();
    juce::ComboBox::showPopup();
}

int PresetBrowser::idOf (const juce::String& name, const juce::String& category) const
{
    for (size_t k = 0; k < userPresets.presets.size(); ++k)
        if (userPresets.presets[k].name == name && userPresets.presets[k].category == category)
            return firstUserId + (int) k;
    return 0;
}
