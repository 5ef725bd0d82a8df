// The VST3 wrapper appends a trailer of its own to the plug-in's state and looks for it again on
// load. A song file is untrusted, and a trailer whose size field claims more than the blob holds
// once made the wrapper read outside the buffer (AddressSanitizer sees it under make test-asan).

#include "HostedPlugin.h"
#include "common/ParamTable.h"
#include "support/RawState.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
constexpr const char* trailerMark = "JUCEPrivateData";

/** Orvane's own blob, written by hand: program 5, cutoff at 440 Hz, the rest at defaults. */
juce::MemoryBlock orvaneBlob()
{
    return fixtures::rawStateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                   "<Orvane program=\"5\"><PARAM id=\"cutoff\" value=\"440\"/></Orvane>");
}

/** The blob with a trailer shaped as the wrapper writes it, its size field set to `claimed`. */
juce::MemoryBlock withTrailer (juce::uint64 claimed, const juce::MemoryBlock& blob)
{
    juce::MemoryOutputStream out;
    out.write (blob.getData(), blob.getSize());
    out.writeInt64 (0);
    out.write ("\x05\x42ypass", 7); // a few bytes where the private tree would be
    out.writeInt64 ((juce::int64) claimed);
    out << trailerMark;
    return out.getMemoryBlock();
}

/** What JUCE's VST3 hosting hands to the component's setState, wrapped as its own state. */
juce::MemoryBlock asHostState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

float cutoffHz (juce::AudioPluginInstance& plugin)
{
    for (auto* p : hosted::soundParameters (plugin))
        if (hosted::tableId (hosted::Format::vst3, *p) == "cutoff")
        {
            return hosted::pluginRange (orvane::paramTable()[orvane::param::cutoff]).convertFrom0to1 (p->getValue());
        }
    return -1.0f;
}

void settle (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}
} // namespace

TEST (Vst3State, ATrailerThatClaimsTooMuchIsIgnoredAndTheSoundStillLoads)
{
    juce::String error;
    auto plugin = hosted::load (hosted::Format::vst3, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto blob = orvaneBlob();
    const auto trailerBytes = (juce::uint64) (2 * sizeof (juce::int64) + 7 + std::strlen (trailerMark));
    const auto whole = (juce::uint64) blob.getSize() + trailerBytes;

    // The largest size the trailer can hold is 7 bytes plus the blob; every claim here is more.
    const juce::uint64 claims[] = { whole - 2 * sizeof (juce::int64) - std::strlen (trailerMark) + 1,
                                    whole,
                                    whole + 1000,
                                    0x7fffffffull,
                                    0x80000010ull, // a negative int once the wrapper narrows it
                                    ~0ull };

    for (const auto claimed : claims)
    {
        SCOPED_TRACE ("claimed " + std::to_string (claimed));
        plugin->setCurrentProgram (0);
        settle (*plugin);
        ASSERT_NEAR (cutoffHz (*plugin), 2500.0f, 1.0f);

        const auto state = asHostState (withTrailer (claimed, blob));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        settle (*plugin);

        EXPECT_NEAR (cutoffHz (*plugin), 440.0f, 0.5f) << "Orvane's own part still reaches it";
        EXPECT_EQ (plugin->getCurrentProgram(), 5);
    }
}
