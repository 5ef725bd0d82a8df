#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace orvane::render
{

/** One MIDI message of the file, placed on the output's sample grid. */
struct ScoreEvent
{
    juce::int64 samplePosition; ///< round (seconds x sample rate)
    juce::MidiMessage message;
};

/** A Standard MIDI File with all tracks merged and its tempo map applied: what the processor
    would be sent, and when. */
struct MidiScore
{
    /** Channel messages only (meta events and sysex are not for the synth), in playing order:
        by sample position, and at one position note-ons last, so that a note-off or a
        controller from another track never cuts or bends a note starting at the same instant. */
    std::vector<ScoreEvent> events;

    /** Seconds to the file's last event of any kind, end-of-track markers included: a sequencer
        puts that marker where it means the piece to end. */
    double lastEventSeconds = 0.0;
};

/** Reads a format 0 or 1 file and places its events at sampleRate. Throws BadInput. */
MidiScore loadMidiScore (const juce::File& file, double sampleRate);

} // namespace orvane::render
