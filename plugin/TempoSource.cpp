#include "TempoSource.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane
{
namespace
{
constexpr int pulsesPerBeat = 24;

// A clock with no pulse for this long has stopped; the slowest tempo sends one every 0.125 s.
constexpr double silenceSeconds = 0.5;

// Pulses measured before the clock's tempo is used: a sixth of a beat, so that the first
// estimate is not a single jittered interval.
constexpr int intervalsBeforeUse = 4;

// Once a beat of pulses is measured, the tempo follows the measurement with this share per
// pulse (a time constant of about a beat), and the engine takes it only when it has moved more
// than the dead band: a clock that jitters but holds its tempo leaves the echo time alone.
constexpr float followShare = 1.0f / 24.0f;
constexpr float deadBandBpm = 0.02f;
} // namespace

void TempoSource::prepare (double newSampleRate) noexcept
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1000.0 ? newSampleRate : 48000.0;
    samplesSeen = 0;
    forgetPulses();
}

void TempoSource::forgetPulses() noexcept
{
    pulseCount = 0;
    newest = -1;
    isClockRunning.store (false, std::memory_order_relaxed);
}

void TempoSource::pulse (std::int64_t atSample) noexcept
{
    newest = (newest + 1) % (int) pulseTimes.size();
    pulseTimes[(size_t) newest] = atSample;
    pulseCount = std::min (pulseCount + 1, (int) pulseTimes.size());
    isClockRunning.store (true, std::memory_order_relaxed);

    const int intervals = pulseCount - 1;
    if (intervals < intervalsBeforeUse)
        return;

    const int oldest = (newest - intervals + (int) pulseTimes.size()) % (int) pulseTimes.size();
    const auto span = (double) (atSample - pulseTimes[(size_t) oldest]);
    if (span <= 0.0)
        return;

    const auto bpm = (float) std::clamp (60.0 * sampleRate * intervals / (pulsesPerBeat * span),
                                         (double) minBpm, (double) maxBpm);

    // Until a whole beat is measured (after a start, or a clock that came back) the tempo
    // jumps to the measurement, so a new clock is followed at once.
    if (intervals < window || measuredBpm <= 0.0f)
    {
        measuredBpm = bpm;
        clockBpm = bpm;
        return;
    }

    measuredBpm += (bpm - measuredBpm) * followShare;
    if (std::abs (measuredBpm - clockBpm) > deadBandBpm)
        clockBpm = measuredBpm;
}

float TempoSource::nextBlock (juce::AudioPlayHead* host,
                             const juce::MidiBuffer& midi,
                             int numSamples,
                             float lastBpm) noexcept
{
    if (! isStandalone.load (std::memory_order_relaxed))
    {
        auto bpm = lastBpm;
        if (host != nullptr)
            if (const auto position = host->getPosition())
                if (const auto hostBpm = position->getBpm())
                    if (*hostBpm > 20.0 && *hostBpm < 400.0)
                        bpm = (float) *hostBpm;
        currentBpm.store (bpm, std::memory_order_relaxed);
        return bpm;
    }

    const auto blockStart = samplesSeen;
    samplesSeen += std::max (numSamples, 0);

    for (const auto event : midi)
    {
        if (event.numBytes != 1)
            continue;
        const auto at = blockStart + std::clamp (event.samplePosition, 0, std::max (numSamples - 1, 0));

        switch (event.data[0])
        {
            case 0xf8:
                // A pulse after a silence belongs to a clock that starts over.
                if (newest >= 0 && (double) (at - pulseTimes[(size_t) newest]) > silenceSeconds * sampleRate)
                    forgetPulses();
                pulse (at);
                break;
            case 0xfa: // start
                forgetPulses();
                hasStarted = true;
                break;
            case 0xfb: // continue: the same song, but the pulses before the pause say nothing
            case 0xfc: // stop: the last tempo stays
                forgetPulses();
                break;
            default:
                break;
        }
    }

    if (newest >= 0 && (double) (samplesSeen - pulseTimes[(size_t) newest]) > silenceSeconds * sampleRate)
        forgetPulses();

    auto field = fieldBpm.load (std::memory_order_relaxed);
    field = std::isfinite (field) ? std::clamp (field, minBpm, maxBpm) : defaultBpm;
    const auto bpm = followsClock.load (std::memory_order_relaxed) && clockBpm > 0.0f ? clockBpm : field;
    currentBpm.store (bpm, std::memory_order_relaxed);
    return bpm;
}

bool TempoSource::takeStart() noexcept
{
    return std::exchange (hasStarted, false);
}

} // namespace orvane
