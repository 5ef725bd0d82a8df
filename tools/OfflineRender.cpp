/*
 * Pulls audio out of a processor block by block, faster or slower than real time, and hands each
 * block to a file writer. For each block the loop moves the play head, gathers the MIDI events
 * that fall inside, runs the processor, measures the result and writes it. The play head and the
 * index of the next event carry over from block to block, so blocks must be processed in order.
 */
#include "OfflineRender.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane::render
{

namespace
{
/** A transport that is always playing at one tempo, as a sequencer bouncing a song. */
struct FixedTempoPlayHead final : juce::AudioPlayHead
{
    // Everything is derived from samplePosition, which the render loop sets before each block. At
    // 120 bpm and 48000 Hz, sample 48000 is 1 second and 2 quarter notes.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        info.setPpqPosition ((double) samplePosition / sampleRate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    double bpm = 120.0, sampleRate = 48000.0;
    juce::int64 samplePosition = 0;
};
} // namespace

double RenderStats::rms() const noexcept
{
    // The sum covers two channels, hence twice the frame count; an empty render gives 0 instead of
    // dividing by zero.
    return numSamples > 0 ? std::sqrt (sumOfSquares / (2.0 * (double) numSamples)) : 0.0;
}

// Seconds of audio per second of processing: 480000 samples at 48000 Hz done in 0.5 s give 20.
double RenderStats::realTimeFactor (double sampleRate) const noexcept
{
    // A render too short for the clock to see counts as infinitely fast; callers print that.
    return (double) numSamples / sampleRate / std::max (processSeconds, 1.0e-9);
}

RenderStats renderOffline (juce::AudioProcessor& processor,
                           const MidiScore& score,
                           const RenderSettings& settings,
                           juce::AudioFormatWriter& writer,
                           const ProgressCallback& progress)
{
    FixedTempoPlayHead playHead;
    playHead.bpm = settings.bpm;
    playHead.sampleRate = settings.sampleRate;

    const int blockSize = settings.blockSize;
    processor.setNonRealtime (true);
    // No inputs and two outputs, set before prepareToPlay so that the processor prepares for the
    // layout it will be given.
    processor.setPlayConfigDetails (0, 2, settings.sampleRate, blockSize);
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (settings.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) 4096);

    RenderStats stats;
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < settings.totalSamples; start += blockSize)
    {
        // With 1000 samples in blocks of 512, the blocks are 512 and then 488.
        const int n = (int) std::min<juce::int64> (blockSize, settings.totalSamples - start);
        playHead.samplePosition = start;

        midi.clear();
        for (; nextEvent < score.events.size(); ++nextEvent)
        {
            const auto& event = score.events[nextEvent];
            // An event exactly at the block's end belongs to the next block, where its offset is
            // 0. Events at or past totalSamples are not sent.
            if (event.samplePosition >= start + n)
                break;
            midi.addEvent (event.message, (int) (event.samplePosition - start));
        }

        // The last block is shorter: a view on the same channels, as a host at the song's end.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        // The channels still hold the previous block's output, as the view shares the buffer's
        // memory.
        block.clear();

        const double began = juce::Time::getMillisecondCounterHiRes();
        processor.processBlock (block, midi);
        // Only processBlock is timed, so metering and disk writes do not count; the counter is in
        // milliseconds.
        stats.processSeconds += (juce::Time::getMillisecondCounterHiRes() - began) * 0.001;

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = block.getReadPointer (channel);
            for (int i = 0; i < n; ++i)
            {
                stats.peak = std::max (stats.peak, std::abs (samples[i]));
                stats.sumOfSquares += (double) samples[i] * (double) samples[i];
            }
        }
        stats.numSamples += n;

        if (! writer.writeFromAudioSampleBuffer (block, 0, n))
            throw std::runtime_error ("writing the WAV file failed (disk full?)");

        // The callback may be empty, and calling an empty std::function throws.
        if (progress)
            progress (stats.numSamples, settings.totalSamples);
    }

    processor.releaseResources();
    // The play head is a local of this function, so the processor must drop its pointer before the
    // return.
    processor.setPlayHead (nullptr);
    return stats;
}

} // namespace orvane::render
