#include "PluginFixtures.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

/*  The processor's side of skipping silence: two processors, one of them made to compute every
    silent block in full, get the same MIDI (notes, wheels, controllers, at any position in a
    block) and the same parameter changes through the host's parameters, and must put out the
    same samples, bit for bit. */

namespace
{
struct ProcessorPair
{
    std::unique_ptr<OrvaneProcessor> skipping = fixtures::makeProcessor();
    std::unique_ptr<OrvaneProcessor> full = fixtures::makeProcessor();

    ProcessorPair() { full->engine.skipsSilence = false; }

    void both (const std::function<void (OrvaneProcessor&)>& change)
    {
        change (*skipping);
        change (*full);
    }

    /** numBlocks blocks of 512, the given MIDI in the first; false at the first sample whose
        bits differ. */
    testing::AssertionResult render (int numBlocks, const juce::MidiBuffer& midi = {})
    {
        for (int block = 0; block < numBlocks; ++block)
        {
            juce::AudioBuffer<float> a (2, 512), b (2, 512);
            juce::MidiBuffer midiA = block == 0 ? midi : juce::MidiBuffer{}, midiB = midiA;
            skipping->processBlock (a, midiA);
            full->processBlock (b, midiB);
            for (int c = 0; c < 2; ++c)
                if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), 512 * sizeof (float))
                    != 0)
                    return testing::AssertionFailure()
                           << "block " << rendered + block << " channel " << c << " differs";
        }
        rendered += numBlocks;
        return testing::AssertionSuccess();
    }

    bool isSkippingAtRest() const
    {
        const auto& e = skipping->engine;
        return e.echo.rest.isAtRest && e.reverb.rest.isAtRest && e.cassette.rest.isAtRest
               && e.ensemble.rest.isAtRest;
    }

    int rendered = 0;
};

juce::MidiBuffer midiAt (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events)
        midi.addEvent (message, position);
    return midi;
}
} // namespace

TEST (ProcessorSilence, SkippedSilenceSoundsLikeComputedSilence)
{
    ProcessorPair pair;
    ASSERT_TRUE (
        pair.render (1, midiAt ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10 },
                                  { juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90), 300 } })));
    ASSERT_TRUE (pair.render (40));
    ASSERT_TRUE (pair.render (1, midiAt ({ { juce::MidiMessage::noteOff (1, 60), 0 },
                                           { juce::MidiMessage::noteOff (1, 67), 77 } })));

    // Until the Init effects' tails have died and the skipping processor rests.
    int blocks = 0;
    while (! pair.isSkippingAtRest() && blocks < 94 * 120)
    {
        ASSERT_TRUE (pair.render (10));
        blocks += 10;
    }
    ASSERT_TRUE (pair.isSkippingAtRest());

    // Wheels, the pedal and a knob in the silence; nothing sounds, the clocks run on.
    ASSERT_TRUE (
        pair.render (1, midiAt ({ { juce::MidiMessage::controllerEvent (1, 1, 90), 5 },
                                  { juce::MidiMessage::pitchWheel (1, 12000), 200 },
                                  { juce::MidiMessage::controllerEvent (1, 64, 127), 400 } })));
    pair.both ([] (OrvaneProcessor& p) { fixtures::setParam (p, "lrate", 5.5f); });
    ASSERT_TRUE (pair.render (30));
    EXPECT_TRUE (pair.isSkippingAtRest());

    // A note in the middle of a block wakes everything on its sample.
    ASSERT_TRUE (pair.render (
        1, midiAt ({ { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 110), 333 } })));
    ASSERT_TRUE (pair.render (60));
}
