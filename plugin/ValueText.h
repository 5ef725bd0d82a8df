#pragma once

#include "common/ParamTable.h"

#include <juce_core/juce_core.h>
#include <optional>

namespace orvane
{

/** Display text of a continuous parameter's unnormalised value, in the row's own unit
    ("+30 %", "400 ms", "2.50 kHz", "-6.0 dB", "+7 st"). Message thread only. */
juce::String formatValue (const ParamInfo& row, float value);

/** A value as a person types it, read for one row: a number, or a choice's item. */
struct ValueReading
{
    /** In the row's own units, as the parameter stores it (a choice's item index; 0.4 for
        "40 %"); not clamped, so that a caller may refuse what lies outside the range. */
    std::optional<float> value;
    /** Why the text could not be read, in a few words for a person; empty when it could. */
    juce::String problem;
};

/** Reads what the panel shows ("2.50 kHz", "-6.0 dB", "40 %", "1/8D") and plain numbers in the
    row's unit ("2500", "-6", "40"); a choice takes its item's name in any case, or an item
    index when no name matches. */
ValueReading readValue (const ParamInfo& row, const juce::String& text);

/** The row's range as the panel shows its ends ("0 % .. 100 %", "20 Hz .. 18.00 kHz"), or its
    items ("LP24|LP12|BP|HP") for a choice. */
juce::String rangeText (const ParamInfo& row);

/** What the LFO Rate (`lrate`) or Delay Time (`dtime`) knob does while its Sync row picks note
    value `syncIndex` (1 and up; FREE is 0) at `bpm`: the note value and the rate or time it
    makes, in the knob's own unit ("1/4 · 500 ms", "1/8D · 2.67 Hz"). Empty for any other row
    or for FREE. Message thread only. */
juce::String syncedValueText (const ParamInfo& row, int syncIndex, float bpm);

} // namespace orvane
