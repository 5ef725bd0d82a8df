/*
 * Picks folders and file names for the state dialogs, touching the disk only to check that a
 * folder exists.
 */
#include "StateFiles.h"

namespace orvane
{
juce::File stateFolder (const juce::String& lastStateFile)
{
    if (juce::File::isAbsolutePath (lastStateFile))
    {
        const juce::File last (lastStateFile);
        if (last.isDirectory())
            return last;
        // The file itself may be gone; its folder is enough.
        if (last.getParentDirectory().isDirectory())
            return last.getParentDirectory();
    }
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File suggestedStateFile (const juce::String& lastStateFile, const juce::String& presetName)
{
    // The second trim drops spaces bared by removed characters: "? Lead" becomes " Lead", then
    // "Lead".
    auto name = juce::File::createLegalFileName (presetName.trim()).trim();
    // A name of dots alone would point at the folder or its parent.
    if (name.isEmpty() || name.containsOnly ("."))
        name = "Orvane";
    // Appended, because withFileExtension would turn "Lead 1.5" into "Lead 1.orvane-state".
    return stateFolder (lastStateFile).getChildFile (name + stateFileExtension);
}

juce::File withStateExtension (const juce::File& chosen)
{
    if (chosen == juce::File() || chosen.getFileExtension().isNotEmpty())
        return chosen;
    return chosen.withFileExtension (stateFileExtension);
}
} // namespace orvane
