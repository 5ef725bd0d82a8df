// A song file is untrusted: whatever shape its XML takes, every value that reaches a parameter
// is a finite number in range, the program the host sees names a real program, and text that
// is not a state changes nothing.

#include "PluginFixtures.h"
#include "plugin/StateBlob.h"
#include "support/RawState.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace
{
using fixtures::rawStateBlob;

// Goes through setStateInformation, the call a host makes, so the tests exercise the same path as
// a real session. The cast is there because JUCE takes the size as an int.
void load (OrvaneProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

// Linear search by id. A mistyped id throws and fails the test, so callers can use the reference
// without a check.
const orvane::ParamInfo& row (const char* id)
{
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (orvane::paramTable()[i].id, id) == 0)
            return orvane::paramTable()[i];
    throw std::runtime_error ("no such row");
}

/** The values the next save writes for an id, in order. */
std::vector<juce::String> savedValues (OrvaneProcessor& processor, const char* id)
{
    // Goes through the real save path and reads the attributes as text, so a "nan" or "inf" in the
    // file stays visible. Children are matched by id alone, whatever their tag, so a parameter
    // written twice gives two entries.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    std::vector<juce::String> values;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            values.push_back (child->getStringAttribute ("value"));
    return values;
}

// Decides how the expected value is worked out: from the row's default, or from ValueCase::number.
enum class Expect
{
    defaultValue, // not a finite number: the parameter takes its default
    clamped,      // finite: clamped into the range
};

struct ValueCase
{
    // Pasted into the XML unescaped, so "&#78;aN" reaches the reader as an entity and has to be
    // decoded there.
    std::string text; // as it stands in the XML, entities and all
    Expect expect;
    // A double, because cases such as 1e39 do not fit a float. Ignored for Expect::defaultValue.
    double number = 0.0; // what the text means, for Expect::clamped
};

// googletest finds this by argument type when it describes a case. The cut at 40 characters keeps
// the case with 3000 digits from flooding the log.
void PrintTo (const ValueCase& c, std::ostream* os) { *os << c.text.substr (0, 40); }

// The shapes a value can hide in. The value under test is V; a good value stands beside it.
struct Shape
{
    const char* name;
    const char* xml; // %ID% and %V% are replaced
    // asValue: the text under test decides. goodWins: the good value does. refused: the whole blob
    // is turned away, so the value set before the load stays. defaultValue: no usable value is
    // found and the row's default applies.
    enum Outcome { asValue, goodWins, refused, defaultValue } outcome;
};

// Together these pin the lookup rule: the first PARAM child with the id counts, and other tags do
// not. With the bad value first, the result is the default or the clamped value; the good sibling
// behind it is not a fallback. A repeated attribute is malformed XML and costs the whole blob,
// while VALUE in capitals is merely a different attribute.
constexpr Shape shapes[] = {
    { "plain", "<PARAM id=\"%ID%\" value=\"%V%\"/>", Shape::asValue },
    { "good child first", "<PARAM id=\"%ID%\" value=\"%G%\"/><PARAM id=\"%ID%\" value=\"%V%\"/>", Shape::goodWins },
    { "good child second", "<PARAM id=\"%ID%\" value=\"%V%\"/><PARAM id=\"%ID%\" value=\"%G%\"/>", Shape::asValue },
    { "other element first", "<FOO id=\"%ID%\" value=\"%V%\"/><PARAM id=\"%ID%\" value=\"%G%\"/>", Shape::goodWins },
    { "attribute twice", "<PARAM id=\"%ID%\" value=\"%G%\" value=\"%V%\"/>", Shape::refused },
    { "attribute twice, bad first", "<PARAM id=\"%ID%\" value=\"%V%\" value=\"%G%\"/>", Shape::refused },
    { "attribute in capitals", "<PARAM id=\"%ID%\" VALUE=\"%V%\"/>", Shape::defaultValue },
};

class HostileValues : public testing::TestWithParam<ValueCase>
{
};

// Runs each text through two rows and seven shapes, 14 loads a case, and checks three views of the
// result: the host's normalised value, the parameter in its own unit, and the text of the next
// save.
TEST_P (HostileValues, ReachNoParameterUnchecked)
{
    const auto& c = GetParam();

    for (const char* id : { "dmix", "rtype" }) // a continuous row and a choice row
    {
        const auto& r = row (id);
        // A quarter of the way up, so it cannot be mistaken for the maximum set before the load.
        const float good = r.minValue + 0.25f * (r.maxValue - r.minValue);
        const float before = r.maxValue; // set before each load, to tell a refusal apart
        // Clamped as a double and only then narrowed. 1e39 is beyond the largest float, about
        // 3.4e38, so converting it first would be undefined; clamped first, it is simply maxValue.
        const float fromText = c.expect == Expect::defaultValue
                                   ? r.defaultValue
                                   : (float) std::clamp (c.number, (double) r.minValue, (double) r.maxValue);

        for (const auto& shape : shapes)
        {
            SCOPED_TRACE (std::string (id) + ", " + shape.name);
            // The text under test goes in last, so nothing inside it is ever taken for a
            // placeholder.
            auto xml = juce::String (shape.xml)
                           .replace ("%ID%", id)
                           .replace ("%G%", juce::String (good))
                           .replace ("%V%", juce::String (c.text));
            // A new processor for each shape, so no result can be left over from the load before.
            auto processor = fixtures::makeProcessor();
            fixtures::setParam (*processor, id, before);
            load (*processor, rawStateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orvane program=\"4\">"
                                       + xml.toStdString() + "</Orvane>"));

            // For a refused blob the expected value is the one set before the load, not the
            // default: a refusal must not reset the parameter.
            float expected = shape.outcome == Shape::asValue      ? fromText
                             : shape.outcome == Shape::goodWins   ? good
                             : shape.outcome == Shape::refused    ? before
                                                                  : r.defaultValue;
            // A 0.75 within a choice row's range is therefore expected as 1. The good value needs
            // the same rounding, since a quarter of the range need not be a whole index.
            if (orvane::isChoice (r))
                expected = std::round (expected); // a choice lands on an item
            auto* parameter = processor->parameters.getParameter (id);
            // The normalised value, which must lie in 0..1 whatever the row's own range is.
            const float seenByHost = parameter->getValue();
            EXPECT_TRUE (std::isfinite (seenByHost) && seenByHost >= 0.0f && seenByHost <= 1.0f) << seenByHost;
            // The tolerance is a ten-thousandth of the row's range, so rows with wide and narrow
            // ranges are held to the same relative accuracy.
            EXPECT_NEAR (fixtures::getParam (*processor, id), expected, 1.0e-4f * (r.maxValue - r.minValue));

            // Saving again shows that a bad value is not passed on to the next file. The size is
            // asserted first because the lines below index the first entry.
            const auto saved = savedValues (*processor, id);
            ASSERT_EQ (saved.size(), 1u) << "one child per parameter in the next save";
            EXPECT_TRUE (std::isfinite (saved[0].getDoubleValue())) << saved[0];
            EXPECT_FALSE (saved[0].containsIgnoreCase ("nan") || saved[0].containsIgnoreCase ("inf")) << saved[0];
            EXPECT_NEAR (saved[0].getFloatValue(), expected, 1.0e-4f * (r.maxValue - r.minValue));
        }
    }
}

// The line between the two outcomes is whether the text is a finite double. 1e999 overflows one
// and gives the default; 1e39, 1e308 and 300 nines overflow only a float and are clamped. 1e-400
// underflows to zero, which is finite. Letters after a number spoil it, as in "0.5NaN", and
// entities count as the characters they stand for.
INSTANTIATE_TEST_SUITE_P (
    State,
    HostileValues,
    testing::Values (ValueCase { "NaN", Expect::defaultValue },
                     ValueCase { "nan", Expect::defaultValue },
                     ValueCase { "-inf", Expect::defaultValue },
                     ValueCase { "Infinity", Expect::defaultValue },
                     ValueCase { "1e999", Expect::defaultValue },
                     ValueCase { "", Expect::defaultValue },
                     ValueCase { "half", Expect::defaultValue },
                     ValueCase { "0.5NaN", Expect::defaultValue },
                     ValueCase { std::string (3000, '7') + "NaN", Expect::defaultValue },
                     ValueCase { "&#78;aN", Expect::defaultValue },      // NaN, spelled with an entity
                     ValueCase { "&#x31;e39", Expect::clamped, 1.0e39 }, // 1e39
                     ValueCase { "1e39", Expect::clamped, 1.0e39 },
                     ValueCase { "-1e39", Expect::clamped, -1.0e39 },
                     ValueCase { "1e308", Expect::clamped, 1.0e308 },
                     ValueCase { "-1e308", Expect::clamped, -1.0e308 },
                     ValueCase { std::string (300, '9'), Expect::clamped, 1.0e300 },
                     ValueCase { "-0", Expect::clamped, 0.0 },
                     ValueCase { "1e-400", Expect::clamped, 0.0 },
                     ValueCase { "0.75", Expect::clamped, 0.75 },
                     ValueCase { "3", Expect::clamped, 3.0 }));

struct ProgramCase
{
    const char* attribute; // nullptr: no program attribute at all
    int stored;            // what the processor keeps: a program or orvane::noProgram
};

// Streaming a null char pointer is undefined, so the case without an attribute prints a word of
// its own.
void PrintTo (const ProgramCase& c, std::ostream* os) { *os << (c.attribute ? c.attribute : "(none)"); }

class StoredProgram : public testing::TestWithParam<ProgramCase>
{
};

// VST3 hosts turn the program number into a normalised parameter: one outside the bank showed
// up at -0.02, 1.22 or -43826196.
TEST_P (StoredProgram, StaysAProgramTheHostCanName)
{
    const auto& c = GetParam();
    auto processor = fixtures::makeProcessor();
    // No case lists 7, so a load that left the program alone would be caught.
    processor->setCurrentProgram (7);

    // With nullptr the attribute is left out altogether, which must read as program 0. That
    // differs from an attribute holding an unusable number, which gives noProgram.
    const std::string program = c.attribute ? std::string (" program=\"") + c.attribute + "\"" : "";
    load (*processor, rawStateBlob ("<Orvane" + program + "><PARAM id=\"cutoff\" value=\"440\"/></Orvane>"));

    // The stored value may be noProgram, but getCurrentProgram must still answer with an index
    // inside the bank, and one that has a name.
    EXPECT_EQ (processor->currentProgram.load(), c.stored);
    const int seen = processor->getCurrentProgram();
    EXPECT_GE (seen, 0);
    EXPECT_LT (seen, processor->getNumPrograms());
    EXPECT_TRUE (processor->getProgramName (seen).isNotEmpty());
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 440.0f, 0.01f) << "the rest loads as before";

    // Saved and loaded again, it keeps meaning the same.
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto again = fixtures::makeProcessor();
    // Another starting program, so the second load has to set it. For noProgram the save must
    // write something that reads back as noProgram: leaving the attribute out would bring back
    // program 0.
    again->setCurrentProgram (9);
    again->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (again->currentProgram.load(), c.stored);
}

// The bank ends at 49, so 49 is kept and 50 is not. Surrounding blanks and a zero fraction are
// accepted (" 5 " is 5, "13.0" is 13), but 2.5 is not rounded to a neighbour.
INSTANTIATE_TEST_SUITE_P (State,
                          StoredProgram,
                          testing::Values (ProgramCase { nullptr, 0 },
                                           ProgramCase { "0", 0 },
                                           ProgramCase { "13", 13 },
                                           ProgramCase { "49", 49 },
                                           ProgramCase { "13.0", 13 },
                                           ProgramCase { " 5 ", 5 },
                                           ProgramCase { "-1", orvane::noProgram },
                                           ProgramCase { "50", orvane::noProgram },
                                           ProgramCase { "60", orvane::noProgram },
                                           ProgramCase { "-43826196", orvane::noProgram },
                                           ProgramCase { "99999999999999999999", orvane::noProgram },
                                           ProgramCase { "2.5", orvane::noProgram },
                                           ProgramCase { "NaN", orvane::noProgram },
                                           ProgramCase { "five", orvane::noProgram },
                                           ProgramCase { "", orvane::noProgram }));

struct CraftedCase
{
    // Becomes part of the googletest name through the lambda at the end of the suite, so it may
    // hold only letters and digits.
    const char* name;
    std::string text;
};

// Prints the name alone, since one of the texts is larger than a mebibyte.
void PrintTo (const CraftedCase& c, std::ostream* os) { *os << c.name; }

// Well-formed at any depth, so only the nesting can be the reason for a refusal. The root counts
// as a level: nested (4) is five deep and must be refused, nested (2) is three deep and must load.
std::string nested (int depth)
{
    std::string text = "<Orvane program=\"5\">";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "<PARAM id=\"cutoff\" value=\"440\"/></Orvane>";
}

// The repeated id is no error in itself, as 2000 of these load. Only the number of elements
// separates them from the 5000 that are refused.
std::string siblings (int count)
{
    std::string text = "<Orvane program=\"5\">";
    for (int i = 0; i < count; ++i)
        text += "<PARAM id=\"cutoff\" value=\"440\"/>";
    return text + "</Orvane>";
}

// The names a0, a1 and so on all differ, so the text is not refused for a repeated attribute. With
// id and value, a count of 100 puts 102 on the element.
std::string manyAttributes (int count)
{
    std::string text = "<Orvane program=\"5\"><PARAM id=\"cutoff\" value=\"440\"";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/></Orvane>";
}

// The root is left open on purpose: cases append their own ending, and used alone it is the
// unclosed root. It begins with a valid program and cutoff, so a reader that applied values while
// parsing would be caught.
const std::string good = "<Orvane program=\"5\"><PARAM id=\"cutoff\" value=\"440\"/>";

class CraftedText : public testing::TestWithParam<CraftedCase>
{
};

// Each is refused whole, before anything is set: nothing changes, nothing crashes (and under
// AddressSanitizer, nothing is read outside the blob).
TEST_P (CraftedText, IsRefusedWithNothingChanged)
{
    auto processor = fixtures::makeProcessor();
    // Program 3 and cutoff 1234 appear in none of the crafted texts, so either one changing means
    // part of a refused text got through.
    processor->setCurrentProgram (3);
    fixtures::setParam (*processor, "cutoff", 1234.0f);

    const auto blob = rawStateBlob (GetParam().text);
    juce::String why;
    // The reader is asked directly first, because the load below returns nothing and could not
    // show that a reason was given.
    EXPECT_FALSE (orvane::readStateBlob (blob.getData(), blob.getSize(), &why).isValid());
    EXPECT_TRUE (why.isNotEmpty());

    load (*processor, blob);
    EXPECT_EQ (processor->currentProgram.load(), 3);
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 1234.0f, 0.1f);
}

// The multiplying entities stay small here, ten characters growing to 100 and then 1000, because
// declaring them is already enough for a refusal. The two truncated cases end on the leading bytes
// of a UTF-8 character whose last byte never comes. The oversized case has 1 << 20 characters in
// one attribute, so the markup around it takes it past a mebibyte.
INSTANTIATE_TEST_SUITE_P (
    State,
    CraftedText,
    testing::Values (
        CraftedCase { "UnterminatedQuoteAtTheEnd", "<Orvane program=\"5\"><PARAM id=\"cutoff\" value=\"440" },
        CraftedCase { "UnterminatedQuoteInTheRoot", "<Orvane program=\"5" },
        CraftedCase { "EntityInsideAnAttribute", good + "<PARAM id=\"reso\" value=\"&ext;\"/></Orvane>" },
        CraftedCase { "EntityDeclaredInADoctype",
                      "<!DOCTYPE Orvane [<!ENTITY e \"440\">]><Orvane><PARAM id=\"cutoff\" value=\"&e;\"/></Orvane>" },
        CraftedCase { "ExternalEntity",
                      "<!DOCTYPE Orvane [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Orvane a=\"&e;\"/>" },
        CraftedCase { "EntitiesThatMultiply",
                      "<!DOCTYPE Orvane [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><Orvane a=\"&c;\"/>" },
        CraftedCase { "TruncatedInsideATwoByteCharacter", good + "<PARAM id=\"x\u00e9\" value=\"1\"/></Orvane>\xc3" },
        CraftedCase { "TruncatedInsideAThreeByteCharacter", good + "<PARAM id=\"\xe2\x82" },
        CraftedCase { "InvalidUtf8InAName", good + "<PARAM id=\"\xff\xfe\" value=\"1\"/></Orvane>" },
        CraftedCase { "UnclosedRoot", good },
        CraftedCase { "TwoRoots", good + "</Orvane><Orvane/>" },
        CraftedCase { "NestedTenThousandDeep", nested (10000) },
        CraftedCase { "NestedFiveDeep", nested (4) },
        CraftedCase { "FiveThousandElements", siblings (5000) },
        CraftedCase { "AHundredAttributes", manyAttributes (100) },
        CraftedCase { "OverOneMebibyte", good + "<x a=\"" + std::string (1 << 20, 'a') + "\"/></Orvane>" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The other side of the limits in CraftedText: three levels and 2000 elements must pass where five
// levels and 5000 elements fail.
TEST (State, NestingAndSizeWithinTheLimitsStillLoad)
{
    auto processor = fixtures::makeProcessor();
    load (*processor, rawStateBlob (nested (2)));
    EXPECT_EQ (processor->currentProgram.load(), 5);
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 440.0f, 0.01f);

    load (*processor, rawStateBlob (siblings (2000)));
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 440.0f, 0.01f);
}

// What the framework's own writer produces must read back the same through the new reader:
// escaped characters, a comment and blanks between elements included.
TEST (State, EscapesCommentsAndBlanksReadAsBefore)
{
    auto processor = fixtures::makeProcessor();
    // Entities are decoded before anything is matched or parsed: "&#49;2" is 12, "&#56;00" is 800,
    // and "o&#x32;wave" has to find the parameter o2wave.
    load (*processor, rawStateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n"
                               "<Orvane program=\"&#49;2\">\n  <PARAM id=\"cutoff\" value=\"&#56;00\"/>\n"
                               "  <PARAM id=\"o&#x32;wave\" value=\"2\"/>\n</Orvane>\n"));
    EXPECT_EQ (processor->currentProgram.load(), 12);
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 800.0f, 0.01f);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "o2wave"), 2.0f);
}
} // namespace
