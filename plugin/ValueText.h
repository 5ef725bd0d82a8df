#pragma once

#include "ParamTable.h"

#include <juce_core/juce_core.h>

namespace orvane
{

/** Display text of a continuous parameter's unnormalised value, in the row's own unit
    ("+30 %", "400 ms", "2.50 kHz", "-6.0 dB", "+7 st"). Message thread only. */
juce::String formatValue (const ParamInfo& row, float value);

/** What the LFO Rate (`lrate`) or Delay Time (`dtime`) knob does while its Sync row picks note
    value `syncIndex` (1 and up; FREE is 0) at `bpm`: the note value and the rate or time it
    makes, in the knob's own unit ("1/4 · 500 ms", "1/8D · 2.67 Hz"). Empty for any other row
    or for FREE. Message thread only. */
juce::String syncedValueText (const ParamInfo& row, int syncIndex, float bpm);

} // namespace orvane
