#include "PluginFixtures.h"

#include <gtest/gtest.h>

namespace
{
struct FixedTempo : juce::AudioPlayHead
{
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};

// Echo, reverb, ensemble and cassette off, so the output is the bare voice sum.
std::unique_ptr<OrvaneProcessor> dryProcessor()
{
    auto processor = fixtures::makeProcessor();
    for (const char* id : { "tape", "ens", "dmix", "rmix" })
        fixtures::setParam (*processor, id, 0.0f);
    return processor;
}

int firstNonSilent (const juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (ProcessorMidi, NotesStartAtTheirSamplePosition)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 512);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 100);
    fixtures::render (*processor, buffer, midi);
    EXPECT_EQ (firstNonSilent (buffer), 100);

    // An event stamped past the block is applied after all of it has been rendered.
    auto late = dryProcessor();
    juce::MidiBuffer lateMidi;
    lateMidi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 600);
    fixtures::render (*late, buffer, lateMidi);
    EXPECT_EQ (firstNonSilent (buffer), -1);
    EXPECT_EQ (fixtures::activeVoices (*late), 1);
    fixtures::render (*late, buffer);
    EXPECT_EQ (firstNonSilent (buffer), 0);
}

TEST (ProcessorMidi, OnScreenKeyboardShowsHostNotesAndPlaysItsOwnOnce)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 512);

    // The host's notes light the keys; a key pressed on screen plays exactly once.
    processor->keyboardState.noteOn (1, 64, 0.8f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, 1.0f), 200);
    midi.addEvent (juce::MidiMessage::noteOff (1, 67), 300);
    fixtures::render (*processor, buffer, midi);
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    EXPECT_FALSE (processor->keyboardState.isNoteOn (1, 67));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 64));
    EXPECT_EQ (firstNonSilent (buffer), 0) << "the on-screen note plays from the block's start";
    EXPECT_EQ (fixtures::activeVoices (*processor), 3); // 60, 64, and 67 in its release
    EXPECT_EQ (processor->engine.keysHeld, 2);

    // A zero-length call still takes the on-screen key it finds, so nothing waits or is lost.
    processor->keyboardState.noteOff (1, 64, 0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer none;
    processor->processBlock (empty, none);
    EXPECT_EQ (processor->engine.keysHeld, 1);
}

TEST (ProcessorMidi, AllChannelsActAlike)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (16, 64, 1.0f), 1);
    midi.addEvent (juce::MidiMessage::noteOn (9, 67, 0.0f), 2); // velocity 0 is a note-off
    fixtures::render (*processor, buffer, midi);
    EXPECT_EQ (fixtures::activeVoices (*processor), 2);
    EXPECT_EQ (processor->engine.keysHeld, 1); // 2 on, then one off for a key never started
}

TEST (ProcessorMidi, ArpeggiatorCollectsNotesInsteadOfPlayingThem)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 64);

    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 63);
    fixtures::render (*processor, buffer, on);
    EXPECT_EQ (fixtures::activeVoices (*processor), 1);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    fixtures::render (*processor, buffer, off);
    EXPECT_EQ (processor->engine.voices[0].gate, false);

    auto arp = dryProcessor();
    fixtures::setParam (*arp, "arp", 1.0f);
    juce::MidiBuffer chord;
    // Stamped at the block's end, so no sample is rendered after them in this block.
    chord.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 64);
    chord.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 64);
    chord.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 64); // a repeat joins only once
    fixtures::render (*arp, buffer, chord);
    EXPECT_EQ (arp->engine.arpNotes, (std::vector<int> { 64, 60 }));
    EXPECT_FLOAT_EQ (arp->engine.arpVelocity, 1.0f);
    EXPECT_EQ (fixtures::activeVoices (*arp), 0); // the arpeggiator starts it in the next render
    fixtures::render (*arp, buffer);
    EXPECT_EQ (fixtures::activeVoices (*arp), 1);

    juce::MidiBuffer release;
    release.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
    fixtures::render (*arp, buffer, release);
    EXPECT_EQ (arp->engine.arpNotes, (std::vector<int> { 60 }));
}

TEST (ProcessorMidi, HoldLatchesUntilANewChord)
{
    auto processor = dryProcessor();
    fixtures::setParam (*processor, "arp", 1.0f);
    fixtures::setParam (*processor, "arphold", 1.0f);
    juce::AudioBuffer<float> buffer (2, 64);

    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);
    fixtures::render (*processor, buffer, midi);
    EXPECT_EQ (processor->engine.arpNotes, (std::vector<int> { 60, 64, 67 }));
    EXPECT_EQ (processor->engine.keysHeld, 0);

    juce::MidiBuffer next;
    next.addEvent (juce::MidiMessage::noteOn (1, 62, 1.0f), 0);
    next.addEvent (juce::MidiMessage::noteOn (1, 65, 1.0f), 5);
    fixtures::render (*processor, buffer, next);
    EXPECT_EQ (processor->engine.arpNotes, (std::vector<int> { 62, 65 }));
}

TEST (ProcessorMidi, SustainPedalHoldsOnlyWhatItCaught)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 64);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 1);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 1.0f), 2);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 3);
    fixtures::render (*processor, buffer, midi);

    const auto& voices = processor->engine.voices;
    EXPECT_TRUE (voices[0].sustained);
    EXPECT_NE (voices[0].ampEnv.stage, 4);

    juce::MidiBuffer pedalUp;
    pedalUp.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    fixtures::render (*processor, buffer, pedalUp);
    EXPECT_FALSE (voices[0].sustained);
    EXPECT_EQ (voices[0].ampEnv.stage, 4);
    EXPECT_EQ (voices[0].filterEnv.stage, 4);
    EXPECT_TRUE (voices[1].gate); // still physically held
    EXPECT_NE (voices[1].ampEnv.stage, 4);
}

TEST (ProcessorMidi, AllNotesOffReleasesAndAllSoundOffCuts)
{
    for (const int controller : { 123, 120 })
    {
        auto processor = dryProcessor();
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 67, 1.0f), 0);
        fixtures::render (*processor, buffer, midi);

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::controllerEvent (3, controller, 0), 0);
        fixtures::render (*processor, buffer, off);

        const auto& engine = processor->engine;
        EXPECT_EQ (engine.keysHeld, 0);
        EXPECT_EQ (engine.keyDown[60], 0);
        if (controller == 120)
        {
            EXPECT_EQ (fixtures::activeVoices (*processor), 0);
        }
        else
        {
            EXPECT_EQ (fixtures::activeVoices (*processor), 2);
            EXPECT_EQ (engine.voices[0].ampEnv.stage, 4);
        }
    }
}

TEST (ProcessorMidi, PitchWheelAndModWheelMapping)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 16);
    struct Case
    {
        juce::uint8 lsb, msb;
        float expected;
    };
    for (const auto& c : { Case { 0, 64, 0.0f }, Case { 0, 0, -1.0f }, Case { 127, 127, 8191.0f / 8192.0f } })
    {
        juce::MidiBuffer midi;
        const juce::uint8 bytes[] = { 0xe5, c.lsb, c.msb };
        midi.addEvent (bytes, 3, 0);
        fixtures::render (*processor, buffer, midi);
        EXPECT_FLOAT_EQ (processor->engine.pitchBend, c.expected);
    }
    juce::MidiBuffer wheel;
    wheel.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    fixtures::render (*processor, buffer, wheel);
    EXPECT_FLOAT_EQ (processor->engine.modWheel, 1.0f);
}

TEST (ProcessorMidi, HostTempoIsTakenOnlyInsideItsWindow)
{
    auto processor = dryProcessor();
    FixedTempo playHead;
    processor->setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, 16);

    const std::pair<double, float> cases[] = { { 20.0, 120.0f }, { 20.5, 20.5f }, { 400.0, 20.5f }, { 399.0, 399.0f } };
    for (const auto& [hostBpm, expected] : cases)
    {
        playHead.bpm = hostBpm;
        fixtures::render (*processor, buffer);
        EXPECT_FLOAT_EQ (processor->engine.bpm, expected) << hostBpm;
    }
    processor->setPlayHead (nullptr);
}

TEST (ProcessorMidi, MonoOutputCarriesTheAverage)
{
    auto stereo = dryProcessor();
    auto mono = dryProcessor();
    juce::AudioBuffer<float> stereoBuffer (2, 256), monoBuffer (1, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    fixtures::setParam (*stereo, "unison", 3.0f); // spread copies so left and right differ
    fixtures::setParam (*mono, "unison", 3.0f);
    fixtures::render (*stereo, stereoBuffer, midi);
    fixtures::render (*mono, monoBuffer, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ (monoBuffer.getSample (0, i),
                         0.5f * stereoBuffer.getSample (0, i) + 0.5f * stereoBuffer.getSample (1, i));
}

TEST (ProcessorMidi, OddMessagesAreHarmless)
{
    auto processor = dryProcessor();
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 1);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 100), 2);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 4);
    fixtures::render (*processor, buffer, midi);
    EXPECT_EQ (fixtures::activeVoices (*processor), 0);
    EXPECT_EQ (fixtures::peak (buffer), 0.0f);
}

TEST (ProcessorMidi, BusesAndBasics)
{
    auto processor = fixtures::makeProcessor();
    EXPECT_EQ (processor->getName(), "Orvane");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 12.0);
    EXPECT_EQ (processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor->checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (processor->checkBusesLayoutSupported (layout));
}
