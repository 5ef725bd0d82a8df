#pragma once

#include "common/ParamTable.h"

#include <juce_core/juce_core.h>

namespace orvane
{

/** Display text of a continuous parameter's unnormalised value, in the row's own unit
    ("+30 %", "400 ms", "2.50 kHz", "-6.0 dB", "+7 st"). Message thread only. */
juce::String formatValue (const ParamInfo& row, float value);

} // namespace orvane
