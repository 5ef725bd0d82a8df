#include "PluginFixtures.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
juce::MemoryBlock saveState (OrvaneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void loadState (OrvaneProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blobFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

std::vector<float> allValues (OrvaneProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < orvane::numParams; ++i)
        values.push_back (fixtures::getParam (processor, orvane::paramTable()[i].id));
    return values;
}

std::vector<float> defaults()
{
    std::vector<float> values;
    for (int i = 0; i < orvane::numParams; ++i)
        values.push_back (orvane::paramTable()[i].defaultValue);
    return values;
}

void expectValuesNear (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-3f * std::max (1.0f, std::abs (expected[i])))
            << orvane::paramTable()[i].id;
}
} // namespace

TEST (State, RoundTripRestoresEveryValueAndTheProgram)
{
    auto source = fixtures::makeProcessor();
    source->setCurrentProgram (19);
    fixtures::setParam (*source, "cutoff", 1234.0f);
    fixtures::setParam (*source, "rtype", 4.0f);
    const auto blob = saveState (*source);

    auto target = fixtures::makeProcessor();
    loadState (*target, blob);
    EXPECT_EQ (target->getCurrentProgram(), 19);
    expectValuesNear (allValues (*target), allValues (*source));
}

TEST (State, BlobLayoutIsTheFrameworkWrapper)
{
    auto processor = fixtures::makeProcessor();
    const auto blob = saveState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (blob.getSize() - 9));
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) blob.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Orvane");
    EXPECT_EQ (xml->getIntAttribute ("program", -1), 0);
    EXPECT_EQ (xml->getNumChildElements(), orvane::numParams);
    EXPECT_NE (xml->getChildByAttribute ("id", "cutoff"), nullptr);
}

TEST (State, AcceptsOtherCaseAndMissingPiecesFallBackToDefaults)
{
    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (7);

    loadState (*processor, blobFromXml ("<oRVANE><PARAM id=\"cutoff\" value=\"440\"/><PARAM id=\"vmode\" value=\"2\"/>"
                                         "<PARAM id=\"nosuchid\" value=\"3\"/></oRVANE>"));
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    auto expected = defaults();
    expected[orvane::param::cutoff] = 440.0f;
    expected[orvane::param::vmode] = 2.0f;
    expectValuesNear (allValues (*processor), expected);
}

TEST (State, BadBlobsChangeNothing)
{
    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (3);
    const auto before = allValues (*processor);

    auto good = blobFromXml ("<Orvane program=\"5\"><PARAM id=\"cutoff\" value=\"440\"/></Orvane>");
    std::vector<juce::MemoryBlock> bad;
    bad.push_back (blobFromXml ("<Other program=\"5\"><PARAM id=\"cutoff\" value=\"440\"/></Other>"));
    bad.emplace_back (good.getData(), 8);                 // shorter than 9 bytes
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    bad.push_back (wrongMagic);
    auto zeroLength = good;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    bad.push_back (zeroLength);
    auto garbage = good;
    static_cast<char*> (garbage.getData())[8] = '#';       // no longer parses
    bad.push_back (garbage);

    for (const auto& blob : bad)
        loadState (*processor, blob);
    processor->setStateInformation (nullptr, 0);

    EXPECT_EQ (processor->getCurrentProgram(), 3);
    expectValuesNear (allValues (*processor), before);

    // A length field beyond the blob is cut to the blob.
    auto longLength = good;
    juce::ByteOrder::littleEndianInt (static_cast<char*> (longLength.getData()) + 4);
    const juce::uint32 huge = 0x7fffffff;
    std::memcpy (static_cast<char*> (longLength.getData()) + 4, &huge, 4);
    loadState (*processor, longLength);
    EXPECT_EQ (processor->getCurrentProgram(), 5);
    EXPECT_NEAR (fixtures::getParam (*processor, "cutoff"), 440.0f, 0.01f);
}

// A stored value that is not a finite number would leave the engine's smoothed values at NaN for
// good; it takes the parameter's default instead.
TEST (State, NonFiniteValuesTakeTheDefault)
{
    auto processor = fixtures::makeProcessor();
    loadState (*processor, blobFromXml ("<Orvane program=\"2\">"
                                         "<PARAM id=\"cutoff\" value=\"nan\"/><PARAM id=\"reso\" value=\"inf\"/>"
                                         "<PARAM id=\"volume\" value=\"-inf\"/><PARAM id=\"o1level\" value=\"loud\"/>"
                                         "<PARAM id=\"fenv\" value=\"0.5x\"/><PARAM id=\"glide\" value=\"1e39\"/>"
                                         "<PARAM id=\"o2level\" value=\" 0.25 \"/></Orvane>"));
    auto expected = defaults();
    expected[orvane::param::glide] = 2.0f;    // huge but finite: clamped to the range
    expected[orvane::param::o2level] = 0.25f; // a number with blanks around it is still a number
    expectValuesNear (allValues (*processor), expected);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    fixtures::render (*processor, buffer, midi);
    EXPECT_TRUE (fixtures::allFinite (buffer));
    EXPECT_GT (fixtures::peak (buffer), 0.01f);
}

TEST (Programs, SelectingAPresetSetsAllSixtySixParameters)
{
    auto processor = fixtures::makeProcessor();
    EXPECT_EQ (processor->getNumPrograms(), 50);
    EXPECT_EQ (processor->getProgramName (0), "Init");
    EXPECT_EQ (processor->getProgramName (49), "Siren Tears");
    EXPECT_EQ (processor->getProgramName (50), "");
    EXPECT_EQ (processor->getProgramName (-1), "");
    processor->changeProgramName (1, "Renamed");
    EXPECT_EQ (processor->getProgramName (1), "Cold Bass Machine");

    processor->setCurrentProgram (19); // something far from the defaults first
    processor->setCurrentProgram (1);
    auto expected = defaults();
    for (const auto& [id, value] : orvane::presets()[1].values)
        for (int i = 0; i < orvane::numParams; ++i)
            if (std::strcmp (orvane::paramTable()[i].id, id) == 0)
                expected[(size_t) i] = value;
    expectValuesNear (allValues (*processor), expected);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "o2wave"), 0.0f);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "o1level"), 0.8f);
    EXPECT_FLOAT_EQ (fixtures::getParam (*processor, "o2shape"), 0.3f);
    EXPECT_EQ (processor->getCurrentProgram(), 1);

    processor->setCurrentProgram (0);
    expectValuesNear (allValues (*processor), defaults());

    processor->setCurrentProgram (3);
    const auto before = allValues (*processor);
    processor->setCurrentProgram (50);
    processor->setCurrentProgram (-1);
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    expectValuesNear (allValues (*processor), before);
}

TEST (Programs, ManualEditsKeepTheProgramNumber)
{
    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (3);
    fixtures::setParam (*processor, "cutoff", 5000.0f);
    const auto blob = saveState (*processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("program"), 3);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "cutoff")->getDoubleAttribute ("value"), 5000.0, 0.5);
}

// Whatever a host or a file hands over: no crash, no hang, and afterwards the synth still plays.
TEST (State, SurvivesRandomAndMutatedBlobs)
{
    auto processor = fixtures::makeProcessor();
    processor->setCurrentProgram (13);
    const auto valid = saveState (*processor);

    std::mt19937 random (1234);
    std::uniform_int_distribution<int> byte (0, 255);
    for (int round = 0; round < 600; ++round)
    {
        juce::MemoryBlock blob;
        switch (round % 6)
        {
            case 0: // pure noise, sometimes with the right magic
            {
                blob.setSize ((size_t) (random() % 200));
                for (size_t i = 0; i < blob.getSize(); ++i)
                    static_cast<juce::uint8*> (blob.getData())[i] = (juce::uint8) byte (random);
                if (blob.getSize() >= 8 && round % 12 == 0)
                    std::memcpy (blob.getData(), valid.getData(), 4);
                break;
            }
            case 1: // truncated
                blob = juce::MemoryBlock (valid.getData(), random() % valid.getSize());
                break;
            case 2: // wrong length field
            {
                blob = valid;
                const juce::uint32 length = (juce::uint32) random();
                std::memcpy (static_cast<char*> (blob.getData()) + 4, &length, 4);
                break;
            }
            case 3: // flipped bytes inside the text
            {
                blob = valid;
                for (int k = 0; k < 8; ++k)
                    static_cast<juce::uint8*> (blob.getData())[8 + random() % (valid.getSize() - 9)] = (juce::uint8) byte (random);
                break;
            }
            case 4: // huge or odd numbers
            {
                const char* odd[] = { "1e308", "-1e308", "99999999999999999999", "-0", "0x10", "1e-45", "NaN", "" };
                blob = blobFromXml (juce::String ("<Orvane program=\"") + odd[random() % 8] + "\"><PARAM id=\"cutoff\" value=\""
                                    + odd[random() % 8] + "\"/><PARAM id=\"arp\" value=\"" + odd[random() % 8] + "\"/></Orvane>");
                break;
            }
            default: // wrong root, deep nesting
            {
                juce::String text ("<Orvane>");
                for (int k = 0; k < 200; ++k)
                    text << "<PARAM id=\"x\">";
                blob = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
                break;
            }
        }
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto value = fixtures::getParam (*processor, orvane::paramTable()[i].id);
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, orvane::paramTable()[i].minValue);
        EXPECT_LE (value, orvane::paramTable()[i].maxValue);
    }

    processor->setCurrentProgram (0);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    for (int block = 0; block < 20; ++block)
    {
        fixtures::render (*processor, buffer, block == 0 ? midi : juce::MidiBuffer {});
        ASSERT_TRUE (fixtures::allFinite (buffer));
        ASSERT_LE (fixtures::peak (buffer), 1.0f);
    }
    EXPECT_GT (fixtures::peak (buffer), 0.01f);
}

// Every factory preset plays: a short chord is audible, finite and within full scale.
TEST (Programs, EveryPresetSounds)
{
    for (int program = 0; program < 50; ++program)
    {
        auto processor = fixtures::makeProcessor();
        processor->setCurrentProgram (program);
        juce::AudioBuffer<float> buffer (2, 512);
        float loudest = 0.0f;
        for (int block = 0; block < 94; ++block) // about a second
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (int note : { 48, 55, 60, 63 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            fixtures::render (*processor, buffer, midi);
            ASSERT_TRUE (fixtures::allFinite (buffer)) << processor->getProgramName (program);
            ASSERT_LE (fixtures::peak (buffer), 1.0f) << processor->getProgramName (program);
            loudest = std::max (loudest, fixtures::peak (buffer));
        }
        EXPECT_GT (loudest, 0.01f) << processor->getProgramName (program);
    }
}
