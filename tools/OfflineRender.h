#pragma once

#include "MidiScore.h"

#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace orvane::render
{

struct RenderSettings
{
    double sampleRate = 48000.0;  ///< Hz
    int blockSize = 512;          ///< samples per processBlock; the last block may be shorter
    double bpm = 120.0;           ///< the tempo the play head reports
    juce::int64 totalSamples = 0; ///< length of the output
};

/** Level and speed of a finished render. */
struct RenderStats
{
    juce::int64 numSamples = 0;
    float peak = 0.0f;           ///< largest absolute sample of either channel
    double sumOfSquares = 0.0;   ///< over both channels
    double processSeconds = 0.0; ///< wall-clock time spent inside processBlock

    double rms() const noexcept;
    double realTimeFactor (double sampleRate) const noexcept;
};

/** Called after every block with the samples done so far and the total. */
using ProgressCallback = std::function<void (juce::int64 done, juce::int64 total)>;

/** Drives the processor as a host would for an offline bounce: play head with a fixed tempo,
    one prepareToPlay, then processBlock on blocks of exactly blockSize samples with the score's
    events at their offsets inside each block. The stereo result goes to the writer as it comes.
    Throws std::runtime_error if the writer fails. */
RenderStats renderOffline (juce::AudioProcessor& processor,
                           const MidiScore& score,
                           const RenderSettings& settings,
                           juce::AudioFormatWriter& writer,
                           const ProgressCallback& progress);

} // namespace orvane::render
