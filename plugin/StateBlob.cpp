#include "StateBlob.h"

#include "Presets.h"
#include "SafeXml.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

namespace orvane
{

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", the framework's XML-state marker
constexpr size_t headerBytes = 8;

// The whole text must be one finite number; the C library reads it exactly, however many
// digits it has, where a float would already have overflowed.
std::optional<double> parseFiniteNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (double) value;
    if (value.isDouble())
        return std::isfinite ((double) value) ? std::optional<double> ((double) value) : std::nullopt;
    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString().trim().toStdString();
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double parsed = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || ! std::isfinite (parsed))
        return std::nullopt;
    return parsed;
}

int readProgram (const juce::ValueTree& tree)
{
    if (! tree.hasProperty ("program"))
        return 0; // states from before the program was saved mean "Init"

    const auto number = parseFiniteNumber (tree.getProperty ("program"));
    const auto count = (double) presets().size();
    if (! number || *number != std::floor (*number) || *number < 0.0 || *number >= count)
        return noProgram;
    return (int) *number;
}
} // namespace

std::optional<float> readParamValue (const ParamInfo& row, const juce::var& stored)
{
    // Clamped while still a double: 1e39 would be an infinite float. Adding zero turns -0 into 0.
    if (const auto number = parseFiniteNumber (stored))
        return (float) (std::clamp (*number, (double) row.minValue, (double) row.maxValue) + 0.0);
    return std::nullopt;
}

juce::ValueTree readStateBlob (const void* data, size_t numBytes, juce::String* whyIgnored)
{
    const auto ignore = [whyIgnored] (const juce::String& reason)
    {
        if (whyIgnored != nullptr)
            *whyIgnored = reason;
        return juce::ValueTree();
    };

    if (data == nullptr || numBytes <= headerBytes)
        return ignore ("it is too short (" + juce::String ((juce::int64) numBytes) + " bytes) to be a state");
    if (juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return ignore ("it is not a plug-in state (no state marker at the start)");
    const auto declared = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared <= 0)
        return ignore ("its XML length is zero");
    if (numBytes > maxStateBytes + headerBytes + 1)
        return ignore ("it is larger than " + juce::String ((int) (maxStateBytes >> 10))
                       + " KiB, far beyond any state Orvane writes");

    // A length field larger than the blob is cut to the blob, and the text ends at its zero.
    const auto* text = static_cast<const char*> (data) + headerBytes;
    const auto available = std::min ((size_t) declared, numBytes - headerBytes);
    const auto length = (size_t) (std::find (text, text + available, '\0') - text);

    juce::String error;
    const auto xml = parseXmlSafely (text, length, &error);
    if (xml == nullptr)
        return ignore (error);
    if (! xml->getTagName().equalsIgnoreCase ("Orvane"))
        return ignore ("its root element is <" + xml->getTagName() + ">, not <Orvane>");

    // The parameter tree takes a state only under its own type, spelled exactly.
    juce::ValueTree tree ("Orvane");
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    std::set<juce::String> seen;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        auto child = tree.getChild (i);
        const auto* row = findParam (child.getProperty ("id").toString().toRawUTF8());
        if (row == nullptr)
            continue;

        // The parameter tree takes the first child that carries an id, whatever its type. Orvane
        // writes its values only as PARAM children, so anything else with an id is not a value,
        // and a later PARAM could only ever be saved again, unchecked.
        if (! child.hasType ("PARAM") || ! seen.insert (row->id).second)
        {
            tree.removeChild (i--, nullptr);
            continue;
        }

        if (! child.hasProperty ("value"))
            continue;
        if (const auto value = readParamValue (*row, child.getProperty ("value")))
            child.setProperty ("value", *value, nullptr);
        else
            child.removeProperty ("value", nullptr);
    }

    tree.setProperty ("program", readProgram (tree), nullptr);
    return tree;
}

} // namespace orvane
