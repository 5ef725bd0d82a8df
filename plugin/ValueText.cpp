#include "ValueText.h"

#include "engine/Engine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

namespace orvane
{
namespace
{
    // A plain decimal number and nothing else: no "inf", "nan" or hexadecimal, which strtod
    // would take, and the same in every locale.
    std::optional<double> readNumber (const std::string& text)
    {
        size_t i = 0;
        bool isNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            isNegative = text[i++] == '-';

        const auto digits = [&text, &i]
        {
            const auto start = i;
            while (i < text.size() && std::isdigit ((unsigned char) text[i]))
                ++i;
            return i - start;
        };
        auto count = digits();
        if (i < text.size() && text[i] == '.')
        {
            ++i;
            count += digits();
        }
        if (count == 0)
            return std::nullopt;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            if (digits() == 0)
                return std::nullopt;
        }
        if (i != text.size())
            return std::nullopt;

        const auto start = text.c_str() + (text[0] == '+' || text[0] == '-' ? 1 : 0);
        double value = 0.0;
        const auto [end, error] = std::from_chars (start, text.c_str() + text.size(), value);
        if (error != std::errc() || end != text.c_str() + text.size() || ! std::isfinite (value))
            return std::nullopt;
        return isNegative ? -value : value;
    }

    /** How many of the row's own units one of `suffix` is worth, or 0 if the row has no such
        unit. An empty suffix is the row's unit. */
    double unitScale (const juce::String& rowUnit, const juce::String& suffix)
    {
        if (suffix.isEmpty())
            return rowUnit == "%" ? 0.01 : 1.0;

        struct Unit
        {
            const char* row;
            const char* typed;
            double scale;
        };
        static constexpr Unit units[] = {
            { "%", "%", 0.01 },   { "s", "s", 1.0 },   { "s", "ms", 0.001 }, { "ms", "ms", 1.0 },
            { "ms", "s", 1000.0 }, { "Hz", "Hz", 1.0 }, { "Hz", "kHz", 1000.0 }, { "dB", "dB", 1.0 },
            { "st", "st", 1.0 },  { "ct", "ct", 1.0 },
        };
        for (const auto& unit : units)
            if (rowUnit == unit.row && suffix.equalsIgnoreCase (unit.typed))
                return unit.scale;
        return 0.0;
    }
} // namespace

ValueReading readValue (const ParamInfo& row, const juce::String& typed)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return { std::nullopt, "no value" };

    if (isChoice (row))
    {
        const auto items = juce::StringArray::fromTokens (row.choices, "|", "");
        for (int i = 0; i < items.size(); ++i)
            if (items[i].equalsIgnoreCase (text))
                return { (float) i, {} };

        if (text.containsOnly ("0123456789") && text.length() <= 3)
            if (const auto index = text.getIntValue(); index < items.size())
                return { (float) index, {} };

        return { std::nullopt, "no item " + text.quoted() + " (" + items.joinIntoString (", ") + ")" };
    }

    // The number, then an optional unit, with or without a blank between them.
    auto end = 0;
    while (end < text.length() && juce::String ("+-.0123456789eE").containsChar (text[end]))
        ++end;
    // "2e" is not an exponent when a unit follows it: give the letter back.
    while (end > 0 && (text[end - 1] == 'e' || text[end - 1] == 'E'))
        --end;

    const auto number = readNumber (text.substring (0, end).toStdString());
    const auto scale = unitScale (row.unit != nullptr ? row.unit : "", text.substring (end).trim());
    if (! number || scale == 0.0)
        return { std::nullopt, "not a value for " + juce::String (row.name) + " (" + rangeText (row) + ")" };

    const auto value = *number * scale;
    if (! std::isfinite ((float) value))
        return { std::nullopt, "too large" };
    return { (float) value, {} };
}

juce::String rangeText (const ParamInfo& row)
{
    if (isChoice (row))
        return row.choices;
    return formatValue (row, row.minValue) + " .. " + formatValue (row, row.maxValue);
}

} // namespace orvane
