#include "PluginFixtures.h"

#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

double hzOf (double note)
{
    return 440.0 * std::exp2 ((note - 69.0) / 12.0);
}

/** Oscillator 1 alone as a sine through a plain filter, nothing after it. */
std::unique_ptr<OrvaneProcessor> makeDrySine (bool isMpe)
{
    auto processor = fixtures::makeProcessor (rate, blockSize);
    fixtures::playDrySine (*processor);
    // The filter moved by nothing but the expression under test.
    for (const auto& [id, value] : { std::pair{ "fkey", 0.0f },
                                     { "fvel", 0.0f },
                                     { "fenv", 0.0f },
                                     { "avel", 0.0f } })
        fixtures::setParam (*processor, id, value);
    processor->mpe.enabled.store (isMpe);
    return processor;
}

/** Plays `messages` at the start and renders `seconds`; the left channel. */
std::vector<float>
play (OrvaneProcessor& processor, const std::vector<juce::MidiMessage>& messages, double seconds)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const int blocks = (int) (seconds * rate / blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (const auto& message : messages)
                midi.addEvent (message, 0);
        fixtures::render (processor, buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return left;
}

/** Amplitude of the sinusoid at hz in x: one Hann-windowed DFT line. */
double amplitudeAt (const std::vector<float>& x, size_t from, double hz)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const double n = (double) (x.size() - from);
    for (size_t i = from; i < x.size(); ++i)
    {
        const double t = (double) (i - from);
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * t / n);
        const double phase = 2.0 * std::numbers::pi * hz * t / rate;
        re += w * x[i] * std::cos (phase);
        im -= w * x[i] * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

/** The strongest frequency within a semitone of `nearNote`, as a note number. */
double measuredNote (const std::vector<float>& x, size_t from, double nearNote)
{
    double bestNote = nearNote, best = 0.0;
    for (double note = nearNote - 1.0; note <= nearNote + 1.0; note += 0.002)
        if (const double a = amplitudeAt (x, from, hzOf (note)); a > best)
        {
            best = a;
            bestNote = note;
        }
    return bestNote;
}

/** Pitch bend of `semitones` at the member channels' default range of 48. */
juce::MidiMessage bendBy (int channel, double semitones)
{
    return juce::MidiMessage::pitchWheel (channel,
                                          8192 + (int) std::lround (semitones / 48.0 * 8192.0));
}

size_t settled (double seconds)
{
    return (size_t) (seconds * rate);
}
} // namespace

TEST (Mpe, EachNoteFollowsTheBendOfItsOwnChannel)
{
    auto processor = makeDrySine (true);
    // Channel 2's bend comes before its note: the note starts from it.
    const auto out =
        play (*processor,
              { bendBy (2, -12.0), juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100),
                juce::MidiMessage::noteOn (3, 67, (juce::uint8) 100) },
              0.6);

    EXPECT_NEAR (measuredNote (out, settled (0.1), 48.0), 48.0, 0.01);
    EXPECT_NEAR (measuredNote (out, settled (0.1), 67.0), 67.0, 0.01);
    // Nothing left where note 60 would sound unbent.
    EXPECT_LT (amplitudeAt (out, settled (0.1), hzOf (60.0)),
               0.01 * amplitudeAt (out, settled (0.1), hzOf (67.0)));
}

TEST (Mpe, PressureOpensOnlyItsOwnNotesFilter)
{
    // 24 dB low-pass at 250 Hz, two sines two octaves and more above it: full pressure lifts the
    // cutoff 24 semitones, so the pressed note comes up by tens of decibels.
    const auto render = [] (int pressure)
    {
        auto processor = makeDrySine (true);
        fixtures::setParam (*processor, "ftype", 0.0f);
        fixtures::setParam (*processor, "cutoff", 250.0f);
        fixtures::setParam (*processor, "reso", 0.0f);
        return play (*processor,
                     { juce::MidiMessage::channelPressureChange (2, pressure),
                       juce::MidiMessage::noteOn (2, 84, (juce::uint8) 100),
                       juce::MidiMessage::noteOn (3, 79, (juce::uint8) 100) },
                     0.5);
    };
    const auto still = render (0);
    const auto pressed = render (127);

    const auto levelDb = [] (const std::vector<float>& x, double note)
    { return 20.0 * std::log10 (amplitudeAt (x, settled (0.1), hzOf (note))); };
    EXPECT_GT (levelDb (pressed, 84.0) - levelDb (still, 84.0), 20.0);
    EXPECT_NEAR (levelDb (pressed, 79.0), levelDb (still, 79.0), 0.05);
}

TEST (Mpe, TheMonoVoiceFollowsTheChannelOfTheNoteItPlays)
{
    auto processor = makeDrySine (true);
    fixtures::setParam (*processor, "vmode", 2.0f); // LEGATO
    const auto first =
        play (*processor,
              { bendBy (2, -12.0), juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100) }, 0.3);
    const auto second =
        play (*processor, { juce::MidiMessage::noteOn (3, 67, (juce::uint8) 100) }, 0.3);
    const auto back = play (*processor, { juce::MidiMessage::noteOff (3, 67) }, 0.3);

    EXPECT_NEAR (measuredNote (first, settled (0.1), 48.0), 48.0, 0.01);
    EXPECT_NEAR (measuredNote (second, settled (0.1), 67.0), 67.0, 0.01); // no bend of channel 2
    EXPECT_NEAR (measuredNote (back, settled (0.1), 48.0), 48.0, 0.01);
}

TEST (Mpe, WithMpeOffEveryChannelActsAlike)
{
    // The same performance on many channels and squeezed onto channel 1 sound the same,
    // sample for sample.
    const std::vector<std::pair<int, juce::MidiMessage>> performance{
        { 2, bendBy (2, 1.0) },
        { 2, juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100) },
        { 3, juce::MidiMessage::channelPressureChange (3, 90) },
        { 3, juce::MidiMessage::controllerEvent (3, 74, 100) },
        { 3, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 80) },
    };
    std::vector<juce::MidiMessage> spread, squeezed;
    for (const auto& [channel, message] : performance)
    {
        spread.push_back (message);
        auto onOne = message;
        onOne.setChannel (1);
        squeezed.push_back (onOne);
    }
    auto a = makeDrySine (false);
    auto b = makeDrySine (false);
    EXPECT_EQ (play (*a, spread, 0.3), play (*b, squeezed, 0.3));
}

TEST (Mpe, TheConfigurationMessageSwitchesItOnAndRpnZeroSetsTheBendRange)
{
    auto processor = makeDrySine (false);
    // RPN 6 on channel 1: a lower zone of 7 member channels; then RPN 0 on member channel 2:
    // a bend range of 12 semitones for the zone.
    std::vector<juce::MidiMessage> messages;
    for (const auto& [channel, rpn, value] : { std::tuple{ 1, 6, 7 }, { 2, 0, 12 } })
    {
        messages.push_back (juce::MidiMessage::controllerEvent (channel, 101, 0));
        messages.push_back (juce::MidiMessage::controllerEvent (channel, 100, rpn));
        messages.push_back (juce::MidiMessage::controllerEvent (channel, 6, value));
    }
    messages.push_back (juce::MidiMessage::pitchWheel (2, 0)); // all the way down
    messages.push_back (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    messages.push_back (juce::MidiMessage::noteOn (9, 67, (juce::uint8) 100)); // outside the zone
    messages.push_back (juce::MidiMessage::pitchWheel (9, 0));                 // so a global wheel
    const auto out = play (*processor, messages, 0.6);

    EXPECT_TRUE (processor->mpe.enabled.load());
    // Note 60: its own bend of -12 and the global wheel's -2 (the Bend knob's default range).
    EXPECT_NEAR (measuredNote (out, settled (0.1), 46.0), 46.0, 0.01);
    EXPECT_NEAR (measuredNote (out, settled (0.1), 65.0), 65.0, 0.01);

    // The setting goes with the state.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto copy = makeDrySine (false);
    copy->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (copy->mpe.enabled.load());
}
