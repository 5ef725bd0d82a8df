/*
 * Turns a MIDI file into one time-ordered list of messages on the output's sample grid. Unusable
 * files are refused first, then ticks become seconds, and the tracks are merged and sorted. The
 * offline renderer walks the list once from front to back, so it depends on the ascending order
 * made here.
 */
#include "MidiScore.h"

#include "RenderOptions.h"

#include <algorithm>
#include <cmath>

namespace orvane::render
{

MidiScore loadMidiScore (const juce::File& file, double sampleRate)
{
    const auto name = file.getFullPathName();
    if (! file.exists())
        throw BadInput ("cannot open MIDI file " + name + ": no such file");
    if (file.isDirectory())
        throw BadInput ("cannot open MIDI file " + name + ": it is a directory");

    juce::FileInputStream stream (file);
    if (stream.failedToOpen())
        throw BadInput ("cannot open MIDI file " + name + ": "
                        + stream.getStatus().getErrorMessage());

    juce::MidiFile midiFile;
    int format = -1;
    // No invented note-offs: a note-on repeated without a note-off is what the file asks for.
    if (! midiFile.readFrom (stream, false, &format))
        throw BadInput (name + " is not a Standard MIDI File (or it is damaged)");
    if (format == 2)
        throw BadInput (name
                        + " is a format 2 MIDI file (independent patterns); "
                          "only formats 0 and 1 can be rendered");
    // Must come before the conversion below, because a division of 0 gives a tick no length.
    if (midiFile.getTimeFormat() == 0)
        throw BadInput (name + " is not a Standard MIDI File: its time division is 0");

    midiFile.convertTimestampTicksToSeconds();

    MidiScore score;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& message = holder->message;
            const double seconds = message.getTimeStamp();
            // Taken before the filter below, so skipped meta events still extend the length.
            score.lastEventSeconds = std::max (score.lastEventSeconds, seconds);

            if (message.isMetaEvent() || message.isSysEx())
                continue;

            // Rounds to the nearest sample: one tick at 480 per beat and 120 bpm is 1/960 s, which
            // at 44100 Hz is 45.94 and lands on 46.
            const auto position = (juce::int64) std::llround (seconds * sampleRate);
            score.events.push_back ({ position, message });
        }
    }

    // Stable, so that tracks keep file order and each track its own order at equal positions.
    std::stable_sort (score.events.begin(), score.events.end(),
                      [] (const ScoreEvent& a, const ScoreEvent& b)
                      {
                          if (a.samplePosition != b.samplePosition)
                              return a.samplePosition < b.samplePosition;
                          // Two note-ons, or two other messages, compare as equal and keep their
                          // order. JUCE's isNoteOn is false for velocity 0, so such a message
                          // sorts with the note-offs.
                          return ! a.message.isNoteOn() && b.message.isNoteOn();
                      });
    return score;
}

} // namespace orvane::render
