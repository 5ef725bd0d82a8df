#pragma once

#include <juce_core/juce_core.h>

namespace orvane::render
{

/** The names of the short phrases `make demo` plays: "bass", "lead", "chords", "keys",
    "stabs", "bells", "held" and "fx". */
juce::StringArray demoPhraseKinds();

/** Writes one phrase as a format 0 MIDI file at 120 bpm. Throws BadInput for an unknown kind
    or a file that cannot be written. */
void writeDemoPhrase (const juce::String& kind, const juce::File& file);

} // namespace orvane::render
