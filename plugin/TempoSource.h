#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

namespace orvane
{

/** Where the engine's tempo comes from, block by block. In a plug-in host the host's play head
    rules, as it always has. In the stand-alone app, which has no song to follow, the player's
    tempo field does, or the MIDI clock coming in when the player asks to follow it.

    The fields marked "message thread" are set by the stand-alone app; nextBlock runs on the
    audio thread and publishes what it played at in `currentBpm`. */
class TempoSource
{
public:
    static constexpr float minBpm = 20.0f, maxBpm = 400.0f, defaultBpm = 120.0f;

    /** Forgets any clock it was measuring; before the first block at this rate (Hz). */
    void prepare (double sampleRate) noexcept;

    /** The tempo for the block of `numSamples` that `midi` belongs to, in beats per minute. In a
        host: the play head's tempo when it is strictly between 20 and 400, else `lastBpm`.
        In the stand-alone: the tempo field, or the clock's smoothed tempo once one has come. */
    float nextBlock (juce::AudioPlayHead* host,
                     const juce::MidiBuffer& midi,
                     int numSamples,
                     float lastBpm) noexcept;

    /** True once after a block that held a MIDI Start: the pattern begins again. */
    bool takeStart() noexcept;

    /** The stand-alone app's own tempo instead of the host's (message thread, set once). */
    std::atomic<bool> isStandalone { false };
    /** The tempo field, 20..400 bpm (message thread). */
    std::atomic<float> fieldBpm { defaultBpm };
    /** Follow the incoming MIDI clock (message thread). */
    std::atomic<bool> followsClock { false };

    /** The tempo of the last block rendered. */
    std::atomic<float> currentBpm { defaultBpm };
    /** Clock pulses are coming in. */
    std::atomic<bool> isClockRunning { false };

private:
    void pulse (std::int64_t atSample) noexcept;
    void forgetPulses() noexcept;

    // A beat of pulses: the tempo is measured over the last 24 intervals, so a late or early
    // pulse moves it by a 24th of its error.
    static constexpr int window = 24;

    double sampleRate = 48000.0;
    std::int64_t samplesSeen = 0;
    std::array<std::int64_t, window + 1> pulseTimes {};
    int pulseCount = 0; // pulses stored, up to window + 1
    int newest = -1;    // index of the newest stored pulse
    float measuredBpm = 0.0f; // the clock's smoothed tempo; 0 until a clock has come
    float clockBpm = 0.0f;    // what the engine plays while following, moved only past a dead band
    bool hasStarted = false;
};

} // namespace orvane
