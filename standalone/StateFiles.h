#pragma once

#include <juce_core/juce_core.h>

namespace orvane
{
/** The extension of the state files the stand-alone app writes. */
inline constexpr const char* stateFileExtension = ".orvane-state";

/** Where the state dialogs open: the folder of `lastStateFile` (the setting of that name: the
    last state file saved or loaded), or the user's documents folder when it names no folder that
    exists. */
juce::File stateFolder (const juce::String& lastStateFile);

/** The file the save dialog suggests: the current preset's name, made safe for a file name, with
    the state extension, in stateFolder. An empty name gives "Orvane". */
juce::File suggestedStateFile (const juce::String& lastStateFile, const juce::String& presetName);

/** `chosen` with the state extension added when it has none. */
juce::File withStateExtension (const juce::File& chosen);
} // namespace orvane
