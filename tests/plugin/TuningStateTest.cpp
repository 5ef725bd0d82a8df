#include "PluginFixtures.h"

#include <gtest/gtest.h>

namespace
{
// Nineteen equal steps of the octave, as ratios' cents; the period a ratio.
juce::String nineteenScale()
{
    juce::String text = "! 19edo.scl\n19-tone equal temperament\n19\n";
    for (int degree = 1; degree < 19; ++degree)
        text << juce::String (1200.0 * degree / 19.0, 5) << "\n";
    return text + "2/1\n";
}

/** A dry sine, key held for 0.3 s through the processor: the pitch of its last 0.2 s in
    semitones on the MIDI scale. */
double playedSemitones (OrvaneProcessor& processor, int key)
{
    fixtures::playDrySine (processor);

    juce::AudioBuffer<float> buffer (2, 480);
    std::vector<float> left;
    for (int block = 0; block < 30; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        fixtures::render (processor, buffer, midi);
        if (block >= 10)
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
    }
    std::vector<double> crossings;
    for (size_t i = 1; i < left.size(); ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            crossings.push_back ((double) i - 1 + left[i - 1] / (left[i - 1] - left[i]));
    if (crossings.size() < 2)
        return 0.0;
    const double hz =
        (double) (crossings.size() - 1) / (crossings.back() - crossings.front()) * 48000.0;
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

juce::MemoryBlock stateOf (OrvaneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (TuningState, ARoundTripBringsTheTuningBackWithoutTheFiles)
{
    const auto source = fixtures::makeProcessor();
    ASSERT_EQ (source->tuning.load (nineteenScale(), {}), juce::String());
    const auto blob = stateOf (*source);

    const auto copy = fixtures::makeProcessor();
    copy->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (copy->tuning.getDescription(), "19-tone equal temperament");

    // One step of 1200/19 = 63.16 cents above key 60, measured in the sound.
    EXPECT_NEAR (playedSemitones (*copy, 61), 60.0 + 12.0 / 19.0, 0.01);
}

TEST (TuningState, StandardTuningWritesTheStateAsBeforeAndAStateWithoutTuningClearsIt)
{
    const auto processor = fixtures::makeProcessor();
    const auto plain = stateOf (*processor);
    EXPECT_FALSE (plain.toString().contains ("TUNING"));

    ASSERT_EQ (processor->tuning.load (nineteenScale(), {}), juce::String());
    const auto tuned = stateOf (*processor);
    // Saving twice does not pile up elements, even after the state was read back once.
    processor->setStateInformation (tuned.getData(), (int) tuned.getSize());
    EXPECT_EQ (stateOf (*processor), tuned);

    // An older state (no tuning in it) is a whole sound: standard tuning again.
    processor->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_TRUE (processor->tuning.isStandard());
    EXPECT_NEAR (playedSemitones (*processor, 61), 61.0, 0.01);
}

TEST (TuningState, ABrokenFileLeavesTheTuningInForce)
{
    const auto processor = fixtures::makeProcessor();
    ASSERT_EQ (processor->tuning.load (nineteenScale(), {}), juce::String());
    const auto message = processor->tuning.load ("broken\n2\n3/2\n", {});
    EXPECT_TRUE (message.startsWith ("scale, line 2:")) << message;
    EXPECT_EQ (processor->tuning.getDescription(), "19-tone equal temperament");
    EXPECT_NEAR (playedSemitones (*processor, 61), 60.0 + 12.0 / 19.0, 0.01);
}
