#pragma once

#include "engine/TuningExchange.h"

#include <juce_core/juce_core.h>

namespace orvane
{

/** The plug-in's microtuning: the Scala texts it came from (kept, so a saved song carries the
    tuning itself and not paths to files on one machine) and the hand-over of the key pitches to
    the audio thread.

    Everything but takeNewPitches is for the message thread (or a host's state calls); those
    serialise on a lock the audio thread never takes. */
class TuningState
{
public:
    /** Reads a scale and an optional keyboard mapping (empty text: none) and, if both are good,
        makes them the tuning. Returns an empty string on success, else a one-line message naming
        the file and line; the tuning in force then stays. */
    juce::String load (const juce::String& sclText, const juce::String& kbmText);

    /** Back to standard twelve-tone equal temperament. */
    void clear();

    bool isStandard() const;
    /** The texts in force; empty in standard tuning (and the mapping when there is none). */
    juce::String getScaleText() const;
    juce::String getMappingText() const;
    /** The scale's own description line; empty in standard tuning. */
    juce::String getDescription() const;

    /** Adds the TUNING element to a state's root (replacing any there), or nothing in standard
        tuning, so a state without microtuning is exactly as before. */
    void writeTo (juce::XmlElement& stateRoot) const;

    /** Takes the tuning from a state's root: its TUNING element, or standard tuning if it has
        none. A stored tuning that no longer reads (a hand-edited state) gives standard tuning
        too; it returns the reason, empty if all went well. */
    juce::String restoreFrom (const juce::XmlElement& stateRoot);

    /** Audio thread, once per block: copies a table published since the last call into
        `pitches`. Never blocks or allocates. */
    void takeNewPitches (KeyPitches& pitches) noexcept { exchange.fetch (pitches); }

    static constexpr const char* elementName = "TUNING";

private:
    juce::CriticalSection lock;
    juce::String scl, kbm, description;
    TuningExchange exchange;
};

} // namespace orvane
