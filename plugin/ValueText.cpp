#include "ValueText.h"

#include "engine/Engine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvane
{
namespace
{
    // Nearest integer with ties to even, as the default floating-point rounding mode does.
    juce::String rounded (float v)
    {
        if (! std::isfinite (v))
            return "-";
        return juce::String ((long long) std::nearbyint (v));
    }

    juce::String decimals (float v, int places)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", places, (double) v);
        return text;
    }

    // The sign is decided on the unrounded value, so 0.3 ct reads "+0 ct".
    juce::String plusIfPositive (float v) { return v > 0.0f ? "+" : ""; }
} // namespace

juce::String formatValue (const ParamInfo& row, float v)
{
    const char* unit = row.unit != nullptr ? row.unit : "";

    if (std::strcmp (unit, "%") == 0)
    {
        const float percent = v * 100.0f;
        if (row.minValue < 0.0f)
            return plusIfPositive (v) + rounded (percent) + " %";
        return rounded (percent) + " %";
    }
    if (std::strcmp (unit, "s") == 0)
    {
        if (v < 1.0f)
            return rounded (v * 1000.0f) + " ms";
        return decimals (v, 2) + " s";
    }
    if (std::strcmp (unit, "ms") == 0)
        return rounded (v) + " ms";
    if (std::strcmp (unit, "Hz") == 0)
    {
        if (v >= 1000.0f)
            return decimals (v / 1000.0f, 2) + " kHz";
        if (v >= 10.0f)
            return rounded (v) + " Hz";
        return decimals (v, 2) + " Hz";
    }
    if (std::strcmp (unit, "dB") == 0)
        return plusIfPositive (v) + decimals (v, 1) + " dB";
    if (std::strcmp (unit, "st") == 0)
        return plusIfPositive (v) + rounded (v) + " st";
    if (std::strcmp (unit, "ct") == 0)
        return plusIfPositive (v) + rounded (v) + " ct";
    return decimals (v, 2);
}

juce::String syncedValueText (const ParamInfo& row, int syncIndex, float bpm)
{
    const bool isLfo = std::strcmp (row.id, "lrate") == 0;
    if ((! isLfo && std::strcmp (row.id, "dtime") != 0) || syncIndex <= 0)
        return {};

    // The note value's name comes from the Sync row's own list, past its last item as the last.
    const auto* syncRow = findParam (isLfo ? "lsync" : "dsync");
    if (syncRow == nullptr || syncRow->choices == nullptr)
        return {};
    const auto names = juce::StringArray::fromTokens (syncRow->choices, "|", "");
    const auto name = names[juce::jmin (syncIndex, names.size() - 1)];

    // The engine's own tempo window, so the text says what the sound does.
    const auto tempo = std::isfinite (bpm) ? juce::jlimit (20.0f, 400.0f, bpm) : 120.0f;
    const auto value = isLfo ? Engine::syncedLfoRateHz (syncIndex, tempo)
                             : Engine::syncedDelayMs (syncIndex, tempo);
    return name + juce::String::fromUTF8 (" \xc2\xb7 ") + formatValue (row, value);
}

} // namespace orvane
