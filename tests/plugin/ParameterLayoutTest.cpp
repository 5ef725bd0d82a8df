/*
 * Checks the parameter table from two sides: how its values turn into text and back, and how its
 * rows appear to a host. The text tests call formatValue, readValue and rangeText on table rows
 * directly and need no processor. The layout tests build a fresh processor each and compare its
 * JUCE parameters with the table, where a row's position is also its parameter index. Values are
 * in the row's own unit unless they pass through convertTo0to1 or convertFrom0to1.
 */
#include "PluginFixtures.h"
#include "plugin/ValueText.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace
{
// Throws on an unknown id, so a typing mistake in a case fails the test and callers need no null
// check.
const orvane::ParamInfo& row (const char* id)
{
    for (int i = 0; i < orvane::numParams; ++i)
        if (juce::String (orvane::paramTable()[i].id) == id)
            return orvane::paramTable()[i];
    throw std::runtime_error ("no such row");
}
} // namespace

struct TextCase
{
    const char* id;
    // In the row's own unit, which need not be the one shown: fa holds seconds, so 0.005 prints as
    // "5 ms", while dtime already holds milliseconds.
    float value;
    const char* text;
};

TEST (ValueText, FollowsTheUnitRules)
{
    // The unit is picked from the value before rounding, so 0.9996 s prints as "1000 ms" and 999.6
    // Hz as "1000 Hz". Halves go to the even neighbour: 20.5 gives 20, 21.5 gives 22, and 12.5 %
    // gives 12. The sign also comes from the unrounded value, which is why 0.3 cents reads "+0 ct"
    // while an exact zero has no plus.
    const TextCase cases[] = {
        { "fenv", 0.3f, "+30 %" },      { "fenv", -0.5f, "-50 %" },      { "fenv", 0.0f, "0 %" },
        { "o1level", 0.8f, "80 %" },    { "fa", 0.005f, "5 ms" },         { "fa", 0.4f, "400 ms" },
        { "rdecay", 2.2f, "2.20 s" },   { "fa", 10.0f, "10.00 s" },       { "fa", 0.9996f, "1000 ms" },
        { "fa", 1.0f, "1.00 s" },       { "dtime", 375.0f, "375 ms" },    { "cutoff", 2500.0f, "2.50 kHz" },
        { "cutoff", 900.0f, "900 Hz" }, { "cutoff", 999.6f, "1000 Hz" },  { "cutoff", 1000.0f, "1.00 kHz" },
        { "lrate", 4.0f, "4.00 Hz" },   { "ensrate", 0.6f, "0.60 Hz" },   { "volume", -6.0f, "-6.0 dB" },
        { "volume", 3.5f, "+3.5 dB" },  { "volume", 0.0f, "0.0 dB" },     { "volume", -30.0f, "-30.0 dB" },
        { "volume", 12.0f, "+12.0 dB" }, { "o2semi", 7.0f, "+7 st" },     { "o2semi", -12.0f, "-12 st" },
        { "o2fine", 7.0f, "+7 ct" },    { "o2fine", 0.3f, "+0 ct" },      { "o1level", 0.125f, "12 %" },
        { "o1level", 0.135f, "14 %" },  { "dtime", 20.5f, "20 ms" },      { "dtime", 21.5f, "22 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orvane::formatValue (row (c.id), c.value), juce::String (c.text)) << c.id << " " << c.value;

    // A copy, so changing the unit leaves the shared table as it is.
    orvane::ParamInfo unitless = row ("o1level");
    unitless.unit = "";
    EXPECT_EQ (orvane::formatValue (unitless, 0.5f), "0.50");
}

// What a player types into "Enter value..." (and orvane-render --param takes), for every unit
// and every choice list: the panel's own text reads back to its value, plain numbers are in the
// unit the panel shows, and nothing else gets through.
TEST (ValueText, ReadsWhatThePanelShowsAndPlainNumbers)
{
    struct ReadCase
    {
        const char* id;
        const char* text;
        // nullopt means that the text must be refused, with a problem to show the user.
        std::optional<float> value;
    };
    // A bare number for a percent row is a percentage, so "40" is 0.4. For fa it is seconds,
    // although the panel shows short times in milliseconds. A unit of the same kind is converted:
    // "0.5 s" for dtime is 500. Exponents are accepted, but hex and numbers that overflow are not.
    const ReadCase cases[] = {
        { "cutoff", "2.50 kHz", 2500.0f }, { "cutoff", "2.5kHz", 2500.0f }, { "cutoff", "2500", 2500.0f },
        { "cutoff", "2500 hz", 2500.0f },  { "cutoff", " 900 Hz ", 900.0f }, { "cutoff", "1e3", 1000.0f },
        { "lrate", "4.00 Hz", 4.0f },      { "reso", "40 %", 0.4f },          { "reso", "40%", 0.4f },
        { "reso", "40", 0.4f },            { "fenv", "+30 %", 0.3f },         { "fenv", "-50", -0.5f },
        { "fa", "400 ms", 0.4f },          { "fa", "2.20 s", 2.2f },          { "fa", "0.4", 0.4f },
        { "dtime", "375 ms", 375.0f },     { "dtime", "0.5 s", 500.0f },      { "dtime", "375", 375.0f },
        { "volume", "-6.0 dB", -6.0f },    { "volume", "-6 dB", -6.0f },      { "volume", "+3.5", 3.5f },
        { "o2semi", "+7 st", 7.0f },       { "o2semi", "-12", -12.0f },       { "o2fine", "+7 ct", 7.0f },
        // Out of range is still a reading; the caller clamps (panel) or refuses (renderer).
        { "cutoff", "50 kHz", 50000.0f },  { "reso", "140", 1.4f },
        // Refused: other units, words, specials, half numbers.
        { "cutoff", "2.5 ms", std::nullopt }, { "reso", "40 dB", std::nullopt }, { "cutoff", "bright", std::nullopt },
        { "cutoff", "", std::nullopt },       { "cutoff", "nan", std::nullopt },   { "cutoff", "inf", std::nullopt },
        { "cutoff", "0x10", std::nullopt },   { "cutoff", "1e999", std::nullopt }, { "cutoff", "-", std::nullopt },
        { "cutoff", "2.5 kHz x", std::nullopt }, { "volume", "--6", std::nullopt }, { "fa", "1.2.3", std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto reading = orvane::readValue (row (c.id), c.text);
        // Asserted, because the next check dereferences the reading whenever a value is expected.
        ASSERT_EQ (reading.value.has_value(), c.value.has_value()) << c.id << " \"" << c.text << "\"";
        // The tolerance scales with the value: 2500 may be off by 0.0025, and 0.4 by far less.
        if (c.value)
            EXPECT_NEAR (*reading.value, *c.value, std::abs (*c.value) * 1.0e-6f) << c.id << " " << c.text;
        else
            EXPECT_TRUE (reading.problem.isNotEmpty()) << c.text;
    }

    // Every choice of every list reads back by its name in any case; digits name an item before
    // they are an index (unison "2" is the second item), and an index reaches the rest.
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& r = orvane::paramTable()[i];
        if (! orvane::isChoice (r))
            continue;
        const auto items = juce::StringArray::fromTokens (r.choices, "|", "");
        for (int k = 0; k < items.size(); ++k)
        {
            // The reading is the item's position in the list, counted from 0, which is the number
            // the parameter stores.
            EXPECT_EQ (orvane::readValue (r, items[k]).value, (float) k) << r.id << " " << items[k];
            EXPECT_EQ (orvane::readValue (r, items[k].toLowerCase()).value, (float) k) << r.id;
        }
        // The name of a filter type that no list has, so the filter row must refuse it too.
        // Testing the optional itself matters here: a reading of 0 would be a valid first item.
        EXPECT_FALSE (orvane::readValue (r, "NOTCH").value) << r.id;
        // The last index is size - 1, so this number is out of reach as an index. The row is
        // skipped if the list has an item of that very name, since it would then be a proper
        // reading.
        if (const auto pastTheEnd = juce::String (items.size() + 1); ! items.contains (pastTheEnd))
            EXPECT_FALSE (orvane::readValue (r, pastTheEnd).value) << r.id;
    }
    EXPECT_EQ (orvane::readValue (row ("unison"), "2").value, 1.0f);
    // No item of ftype is called "2", so here the digit does work as an index.
    EXPECT_EQ (orvane::readValue (row ("ftype"), "2").value, 2.0f);
    // Matched as the name of the item at index 3; read as a number it would have given index 1.
    EXPECT_EQ (orvane::readValue (row ("o1oct"), "+1").value, 3.0f);
    EXPECT_EQ (orvane::readValue (row ("lsync"), "1/8d").value, 8.0f);
    // The refusal names the choices the user could have typed.
    EXPECT_TRUE (orvane::readValue (row ("ftype"), "NOTCH").problem.contains ("LP24"));

    // Each end is formatted on its own, so one range can show two units.
    EXPECT_EQ (orvane::rangeText (row ("reso")), "0 % .. 100 %");
    EXPECT_EQ (orvane::rangeText (row ("cutoff")), "20 Hz .. 20.00 kHz");
}

TEST (ParameterLayout, ExposesTheTableInOrder)
{
    auto processor = fixtures::makeProcessor();
    const auto& params = processor->getParameters();
    // Asserted first, since the loop indexes the parameters by table row.
    ASSERT_EQ (params.size(), orvane::numParams);

    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& r = orvane::paramTable()[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (r.id));
        // The 100 is a maximum length, large enough that these names are not cut short.
        EXPECT_EQ (p->getName (100), juce::String (r.section) + " " + orvane::hostLabel (r));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        // JUCE keeps defaults normalised, so the default is converted back before it is compared
        // with the table.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), r.defaultValue) << r.id;
    }
    // Literal names at fixed positions. The loop above follows the table, so it would not notice
    // rows that had changed places; these lines would.
    EXPECT_EQ (params[0]->getName (100), "OSC 1 Wave");
    EXPECT_EQ (params[24]->getName (100), "FILTER ENV Attack");
    EXPECT_EQ (params[65]->getName (100), "VOICE Volume");
}

// A host lists parameters by name alone (automation lanes, generic editors), so two rows that
// read alike there cannot be told apart; the panel keeps its short labels under section titles.
TEST (ParameterLayout, EveryHostNameIsItsOwn)
{
    auto processor = fixtures::makeProcessor();
    std::map<juce::String, juce::String> owner;
    for (auto* p : processor->getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        // emplace keeps the first entry when a name comes up again, so the failure message can
        // give the ids of both rows.
        const auto [it, added] = owner.emplace (p->getName (100), id);
        EXPECT_TRUE (added) << p->getName (100) << " names both " << it->second << " and " << id;
    }
    EXPECT_EQ (owner.size(), (size_t) orvane::numParams);

    // The LFO's wave and its depth on the oscillators' shape share the panel label "Shape".
    const auto* table = orvane::paramTable();
    // Shows first that the panel labels really are the same, otherwise the two host names below
    // would prove nothing about telling them apart.
    EXPECT_STREQ (table[orvane::param::lshape].name, table[orvane::param::lpw].name);
    EXPECT_EQ (processor->getParameters()[orvane::param::lshape]->getName (100), "LFO Shape");
    EXPECT_EQ (processor->getParameters()[orvane::param::lpw]->getName (100), "LFO Shape Amt");
}

TEST (ParameterLayout, SkewsPutTheCentreAtMidTravel)
{
    auto processor = fixtures::makeProcessor();
    const std::pair<const char*, float> centres[] = { { "cutoff", 900.0f }, { "dtime", 400.0f },
                                                      { "rdecay", 2.5f },   { "glide", 0.25f },
                                                      { "lrate", 2.0f },    { "ldelay", 1.0f } };
    for (const auto& [id, centre] : centres)
    {
        auto* p = processor->parameters.getParameter (id);
        // Half of the normalised travel must give the listed centre, to one part in ten thousand:
        // 0.09 Hz for the cutoff.
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), centre, centre * 1.0e-4f) << id;
    }
    // Linear rows stay linear.
    EXPECT_FLOAT_EQ (processor->parameters.getParameter ("volume")->convertFrom0to1 (0.5f), -9.0f);
}

TEST (ParameterLayout, SemitonesSnapButCentsDoNot)
{
    auto processor = fixtures::makeProcessor();
    auto* semi = processor->parameters.getParameter ("o2semi");
    auto* bend = processor->parameters.getParameter ("bend");
    auto* fine = processor->parameters.getParameter ("o2fine");
    // A round trip through the normalised value, as when a host sets it. Snapping goes to the
    // nearest step, so 3.4 becomes 3 and the 2.6 below also becomes 3.
    EXPECT_FLOAT_EQ (semi->convertFrom0to1 (semi->convertTo0to1 (3.4f)), 3.0f);
    EXPECT_FLOAT_EQ (bend->convertFrom0to1 (bend->convertTo0to1 (2.6f)), 3.0f);
    EXPECT_NEAR (fine->convertFrom0to1 (fine->convertTo0to1 (3.4f)), 3.4f, 1.0e-4f);
    // Only the text is rounded to whole cents; the value keeps its fraction, as the check above
    // shows.
    EXPECT_EQ (fine->getText (fine->convertTo0to1 (0.3f), 100), "+0 ct");
}

TEST (ParameterLayout, ChoicesDefaultToTheirItem)
{
    auto processor = fixtures::makeProcessor();
    const std::pair<const char*, const char*> defaults[] = {
        { "o1wave", "SAW" }, { "o2wave", "PULSE" }, { "o1oct", "0" },    { "o2oct", "0" },
        { "arprate", "1/16" }, { "dsync", "1/8D" }, { "rtype", "PLATE" }, { "ftype", "LP24" },
    };
    for (const auto& [id, text] : defaults)
    {
        // The cast also proves that the row was built as a choice parameter, which is what lets a
        // host list its items by name.
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter (id));
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (p->getCurrentChoiceName(), juce::String (text)) << id;
    }
    auto* volume = processor->parameters.getParameter ("volume");
    // The host's text for a default follows the same format as the panel, sign and unit included.
    EXPECT_EQ (volume->getText (volume->getDefaultValue(), 100), "-6.0 dB");
}
