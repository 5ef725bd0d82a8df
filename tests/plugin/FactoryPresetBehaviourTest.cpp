#include "PluginFixtures.h"

#include <gtest/gtest.h>

namespace
{
// RMS over [startSeconds, endSeconds) of a stereo render.
float rmsBetween (const juce::AudioBuffer<float>& audio, double sampleRate, double startSeconds, double endSeconds)
{
    const int start = (int) (startSeconds * sampleRate);
    const int end = std::min (audio.getNumSamples(), (int) (endSeconds * sampleRate));
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < end; ++i)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);
    return (float) std::sqrt (sum / std::max (1, 2 * (end - start)));
}

float decibels (float ratio) { return 20.0f * std::log10 (std::max (ratio, 1.0e-12f)); }

// Plays a chord for holdSeconds, releases it, and renders until totalSeconds.
juce::AudioBuffer<float> playChord (OrvaneProcessor& processor, double holdSeconds, double totalSeconds,
                                    std::initializer_list<int> notes = { 48, 55, 60, 63 })
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::AudioBuffer<float> audio (2, (int) (totalSeconds * rate));
    juce::AudioBuffer<float> buffer (2, block);
    const int releaseAt = (int) (holdSeconds * rate);

    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min (block, audio.getNumSamples() - start);
        buffer.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        for (int note : notes)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            if (releaseAt >= start && releaseAt < start + n)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), releaseAt - start);
        }
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, start, buffer, c, 0, n);
    }
    return audio;
}
} // namespace

// The arpeggio presets, with a chord held: every step starts a note (an amp envelope entering
// its attack) exactly one step length after the last, from the first rendered sample on.
struct ArpCase
{
    int program;
    int stepSamples; // at 120 bpm and 48 kHz
};

class ArpPresets : public testing::TestWithParam<ArpCase>
{
};

TEST_P (ArpPresets, StepAtTheirRate)
{
    const auto [program, stepSamples] = GetParam();
    auto processor = fixtures::makeProcessor (48000.0, 1);
    processor->setCurrentProgram (program);
    SCOPED_TRACE (processor->getProgramName (program).toStdString());

    juce::AudioBuffer<float> sample (2, 1);
    int previousStages[12] = {};
    std::vector<int> onsets;
    float loudest = 0.0f;

    for (int i = 0; i < 4 * stepSamples + 10; ++i)
    {
        juce::MidiBuffer midi;
        if (i == 0)
            for (int note : { 60, 64, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        processor->processBlock (sample, midi);
        loudest = std::max (loudest, fixtures::peak (sample));

        bool started = false;
        for (int v = 0; v < 12; ++v)
        {
            const int stage = processor->engine.voices[v].ampEnv.stage;
            started = started || (stage == 1 && previousStages[v] != 1);
            previousStages[v] = stage;
        }
        if (started)
            onsets.push_back (i);
    }

    ASSERT_EQ (onsets.size(), 5u);
    for (size_t k = 0; k < onsets.size(); ++k)
        EXPECT_EQ (onsets[k], (int) k * stepSamples);
    EXPECT_GT (loudest, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Bank,
                          ArpPresets,
                          testing::Values (ArpCase { 41, 6000 },   // Night Train Arp, 1/16
                                           ArpCase { 42, 6000 },   // Coldwave Arp, 1/16
                                           ArpCase { 43, 4000 },   // Glass Arp, 1/16T
                                           ArpCase { 44, 6000 },   // Pulse Sequence, 1/16
                                           ArpCase { 45, 6000 })); // Random Stars, 1/16

// The presets that lean on the effects keep ringing after the keys are let go, stay finite and
// within full scale, and fade.
TEST (EffectPresets, RingOnAfterTheReleaseAndFade)
{
    struct Case
    {
        int program;
        double releaseSeconds; // the preset's own amp release
    };
    const Case cases[] = { { 18, 3.0 }, { 16, 2.5 }, { 17, 1.2 }, { 49, 0.3 } };

    for (const auto& c : cases)
    {
        auto processor = fixtures::makeProcessor();
        processor->setCurrentProgram (c.program);
        SCOPED_TRACE (processor->getProgramName (c.program).toStdString());

        const double tailStart = 1.0 + c.releaseSeconds;
        const auto audio = playChord (*processor, 1.0, tailStart + 6.0);
        ASSERT_TRUE (fixtures::allFinite (audio));
        ASSERT_LE (fixtures::peak (audio), 1.0f);

        const float held = rmsBetween (audio, 48000.0, 0.5, 1.0);
        const float early = rmsBetween (audio, 48000.0, tailStart + 0.5, tailStart + 1.0);
        const float late = rmsBetween (audio, 48000.0, tailStart + 5.5, tailStart + 6.0);
        EXPECT_GT (decibels (early / held), -50.0f) << "the echo or reverb tail is missing";
        EXPECT_LT (late, early) << "the tail does not fade";
    }
}

// "Gated Hit": once the hit has died away the gate shuts the plate off within its hold, where
// the same plate ungated is still ringing.
TEST (EffectPresets, GatedHitIsCutShort)
{
    auto gated = fixtures::makeProcessor();
    gated->setCurrentProgram (40);
    auto plate = fixtures::makeProcessor();
    plate->setCurrentProgram (40);
    fixtures::setParam (*plate, "rtype", 1.0f);

    const auto gatedAudio = playChord (*gated, 0.05, 1.5, { 60 });
    const auto plateAudio = playChord (*plate, 0.05, 1.5, { 60 });
    const float hit = rmsBetween (gatedAudio, 48000.0, 0.0, 0.15);
    // The hit is gone after about 0.3 s; the gate holds 0.3 s more, then closes in ~25 ms.
    const float gatedTail = rmsBetween (gatedAudio, 48000.0, 1.0, 1.5);
    const float plateTail = rmsBetween (plateAudio, 48000.0, 1.0, 1.5);

    EXPECT_LT (decibels (gatedTail / hit), -50.0f);
    EXPECT_GT (decibels (plateTail / hit), -40.0f);
}
