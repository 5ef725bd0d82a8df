#pragma once

#include "RealtimeProbe.h"
#include "plugin/OrvaneProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace robustness
{

/** A host's transport that reports a tempo, or none at all. */
struct HostTempo : juce::AudioPlayHead
{
    std::optional<double> bpm;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};

/** A processor made and prepared the way a host does it. */
inline std::unique_ptr<OrvaneProcessor>
makeProcessor (double sampleRate, int blockSize, int outputChannels = 2)
{
    std::unique_ptr<OrvaneProcessor> processor (
        dynamic_cast<OrvaneProcessor*> (createPluginFilter()));
    processor->setPlayConfigDetails (0, outputChannels, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

/** An unnormalised value through the host's parameter interface. */
inline void setParam (OrvaneProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The buffers a host keeps for its callback, sized once so that handing over a block of up to
    `capacity` samples never makes the host side allocate either. */
struct HostBlock
{
    HostBlock (int channels, int capacity) : audio (channels, std::max (capacity, 1))
    {
        // Room for a flood of events and for the keyboard state's merged notes.
        midi.ensureSize (256 * 1024);
    }

    /** A view of the first n samples, made outside any watched section. */
    juce::AudioBuffer<float> view (int n)
    {
        return { audio.getArrayOfWritePointers(), audio.getNumChannels(), n };
    }

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

/** A sample value with every digit that tells it apart from its neighbours. */
inline std::string exactly (float x)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) x);
    return text;
}

/** The largest magnitude the output may reach: the output stage's soft clipper promises +-1. */
inline const float outputLimit = 1.0f;

/** Everything the audio path did over a run, summed block by block. */
struct PathReport
{
    std::int64_t blocks = 0, samples = 0;
    long allocations = 0, frees = 0, locks = 0;
    std::int64_t nonFinite = 0;
    float peak = 0.0f;
    std::string firstViolation; ///< the first allocation, free or lock, with its call stack
    std::string firstBadSample; ///< where the first sample out of range was

    bool realtimeSafe() const noexcept { return allocations == 0 && frees == 0 && locks == 0; }
    bool withinRange() const noexcept { return nonFinite == 0 && peak <= outputLimit; }

    std::string summary() const
    {
        std::string text = std::to_string (blocks) + " blocks, " + std::to_string (samples)
                           + " samples: " + std::to_string (allocations) + " allocations, "
                           + std::to_string (frees) + " frees, " + std::to_string (locks)
                           + " locks, " + std::to_string (nonFinite) + " non-finite samples, peak "
                           + exactly (peak);
        if (! firstViolation.empty())
            text += "\nfirst violation: " + firstViolation;
        if (! firstBadSample.empty())
            text += "\nfirst bad sample: " + firstBadSample;
        return text;
    }
};

/** Renders one host block with the audio path watched: the keyboard state's own lock is the
    only one allowed. Afterwards every sample must be finite and within the clipper's range. */
inline void renderWatched (OrvaneProcessor& processor,
                           juce::AudioBuffer<float>& block,
                           juce::MidiBuffer& midi,
                           PathReport& report)
{
    ProbeCounts counts;
    {
        ScopedProbe probe (&processor.keyboardState, sizeof (processor.keyboardState));
        processor.processBlock (block, midi);
        counts = probe.counts();
    }

    report.allocations += counts.allocations;
    report.frees += counts.frees;
    report.locks += counts.locks;
    if (! counts.clean() && report.firstViolation.empty())
        report.firstViolation = firstViolation();

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* data = block.getReadPointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = data[i];
            const bool bad = ! std::isfinite (x) || std::abs (x) > outputLimit;
            if (! std::isfinite (x))
                ++report.nonFinite;
            else
                report.peak = std::max (report.peak, std::abs (x));
            if (bad && report.firstBadSample.empty())
                report.firstBadSample = "block " + std::to_string (report.blocks) + ", channel "
                                        + std::to_string (c) + ", sample " + std::to_string (i)
                                        + ": " + exactly (x);
        }
    }

    ++report.blocks;
    report.samples += block.getNumSamples();
}

inline int activeVoices (const orvane::Engine& engine)
{
    int count = 0;
    for (const auto& voice : engine.voices)
        count += voice.active ? 1 : 0;
    return count;
}

/** The sounding voices, for a failure message. */
inline std::string describeVoices (const orvane::Engine& engine)
{
    std::string text;
    for (int i = 0; i < orvane::Engine::numVoices; ++i)
    {
        const auto& v = engine.voices[i];
        if (! v.active)
            continue;
        text += "voice " + std::to_string (i) + ": note " + std::to_string (v.note) + ", gate "
                + std::to_string (v.gate) + ", sustained " + std::to_string (v.sustained)
                + ", amp stage " + std::to_string (v.ampEnv.stage) + " level "
                + std::to_string (v.ampEnv.level) + "; ";
    }
    return text.empty() ? "all idle" : text;
}

/** A scripted performance with event times in seconds, turned into sample positions for the
    rate in use, so the same playing lands mid-block whatever the block size. */
class Performance
{
public:
    void add (double seconds, const juce::MidiMessage& message)
    {
        events.emplace_back (seconds, message);
    }

    /** A few seconds of playing that touch every kind of message the synth acts on: a chord,
        a thirteen-note cluster that makes voices steal, the sustain pedal around releases, both
        wheels swept to their ends, all-notes-off and all-sound-off, and notes on other
        channels. */
    static Performance everything (double seconds)
    {
        Performance p;
        const double span = seconds;
        const int chord[] = { 48, 55, 60, 63 };
        for (int i = 0; i < 4; ++i)
            p.add (0.004 * i + 0.0013,
                   juce::MidiMessage::noteOn (1 + i, chord[i], (juce::uint8) (40 + 25 * i)));

        p.add (0.02, juce::MidiMessage::controllerEvent (1, 1, 90));
        for (int step = 0; step <= 24; ++step)
        {
            // Centre, up to the top, down to the bottom, back to the centre.
            const int value = step <= 6    ? 8192 + step * 1365
                              : step <= 18 ? 16383 - (step - 6) * 1365
                                           : (step - 18) * 1365;
            p.add (0.03 + 0.004 * step,
                   juce::MidiMessage::pitchWheel (1, juce::jlimit (0, 16383, value)));
        }
        p.add (0.14, juce::MidiMessage::pitchWheel (1, 8192));

        p.add (0.16 * span, juce::MidiMessage::controllerEvent (1, 64, 127));
        for (int i = 0; i < 4; ++i)
            p.add (0.18 * span + 0.001 * i, juce::MidiMessage::noteOff (1 + i, chord[i]));

        for (int i = 0; i < 13; ++i)
            p.add (0.25 * span + 0.0021 * i,
                   juce::MidiMessage::noteOn (16 - i, 64 + i, (juce::uint8) (127 - 5 * i)));
        p.add (0.45 * span, juce::MidiMessage::controllerEvent (3, 64, 0));
        for (int i = 0; i < 13; i += 2)
            p.add (0.5 * span + 0.0007 * i, juce::MidiMessage::noteOff (16 - i, 64 + i));
        p.add (0.55 * span, juce::MidiMessage::controllerEvent (1, 1, 0));

        p.add (0.6 * span, juce::MidiMessage::controllerEvent (1, 123, 0));
        p.add (0.62 * span, juce::MidiMessage::noteOn (10, 72, (juce::uint8) 100));
        p.add (0.62 * span, juce::MidiMessage::noteOn (10, 79, (juce::uint8) 100));
        p.add (0.7 * span, juce::MidiMessage::controllerEvent (2, 120, 0));
        p.add (0.72 * span, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127));
        p.add (0.74 * span, juce::MidiMessage::noteOn (1, 43, (juce::uint8) 1));
        p.add (0.9 * span, juce::MidiMessage::noteOff (1, 36));
        return p;
    }

    /** Sorted sample positions for a rate; call before rendering. */
    void prepare (double sampleRate)
    {
        timed.clear();
        for (const auto& [seconds, message] : events)
            timed.emplace_back ((std::int64_t) std::llround (seconds * sampleRate), message);
        std::stable_sort (timed.begin(), timed.end(),
                          [] (const auto& a, const auto& b) { return a.first < b.first; });
        next = 0;
    }

    /** Moves the events of [start, start + n) into the block's MIDI at their offsets. */
    void fill (std::int64_t start, int n, juce::MidiBuffer& midi)
    {
        while (next < timed.size() && timed[next].first < start + n)
        {
            const auto& [at, message] = timed[next];
            midi.addEvent (message, (int) std::max<std::int64_t> (0, at - start));
            ++next;
        }
    }

private:
    std::vector<std::pair<double, juce::MidiMessage>> events;
    std::vector<std::pair<std::int64_t, juce::MidiMessage>> timed;
    std::size_t next = 0;
};

} // namespace robustness
