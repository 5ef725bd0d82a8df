#include "DemoPhrases.h"

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace orvane::render
{

namespace
{
struct Note
{
    double beat, lengthBeats;
    int note, velocity;
};

struct Phrase
{
    const char* kind;
    std::vector<Note> notes;
};

// All in A minor at 120 bpm, two bars or so: long enough to hear the envelopes, short enough
// for fifty presets to render in seconds.
const std::vector<Phrase>& phrases()
{
    static const std::vector<Phrase> all {
        // Eighths with octave jumps. The Bass presets already sit an octave down.
        { "bass",
          { { 0.0, 0.4, 45, 110 },
            { 0.5, 0.4, 45, 80 },
            { 1.0, 0.4, 57, 100 },
            { 1.5, 0.4, 45, 80 },
            { 2.0, 0.4, 43, 110 },
            { 2.5, 0.4, 43, 80 },
            { 3.0, 0.4, 55, 100 },
            { 3.5, 0.4, 40, 80 },
            { 4.0, 0.4, 41, 110 },
            { 4.5, 0.4, 41, 80 },
            { 5.0, 0.4, 53, 100 },
            { 5.5, 0.4, 41, 80 },
            { 6.0, 0.4, 40, 110 },
            { 6.5, 0.4, 52, 90 },
            { 7.0, 0.9, 45, 110 } } },
        // Overlapping notes, so the legato presets glide.
        { "lead",
          { { 0.0, 1.05, 76, 100 },
            { 1.0, 0.55, 74, 90 },
            { 1.5, 0.55, 72, 90 },
            { 2.0, 1.05, 71, 100 },
            { 3.0, 2.05, 69, 100 },
            { 5.0, 1.05, 72, 95 },
            { 6.0, 0.55, 71, 90 },
            { 6.5, 0.55, 67, 85 },
            { 7.0, 2.0, 69, 100 } } },
        // Am7 then Fmaj7, held: pads, strings and choirs need time to swell.
        { "chords",
          { { 0.0, 3.9, 57, 90 },
            { 0.0, 3.9, 60, 90 },
            { 0.0, 3.9, 64, 90 },
            { 0.0, 3.9, 67, 90 },
            { 4.0, 4.0, 53, 90 },
            { 4.0, 4.0, 57, 90 },
            { 4.0, 4.0, 60, 90 },
            { 4.0, 4.0, 64, 90 } } },
        // Crotchet chords with a bass note: Am, Am, F, G, Am.
        { "keys",
          { { 0.0, 0.9, 45, 100 },
            { 0.0, 0.9, 60, 90 },
            { 0.0, 0.9, 64, 90 },
            { 1.0, 0.9, 60, 80 },
            { 1.0, 0.9, 64, 80 },
            { 2.0, 0.9, 41, 100 },
            { 2.0, 0.9, 60, 90 },
            { 2.0, 0.9, 65, 90 },
            { 3.0, 0.9, 43, 100 },
            { 3.0, 0.9, 62, 90 },
            { 3.0, 0.9, 67, 90 },
            { 4.0, 2.0, 45, 100 },
            { 4.0, 2.0, 60, 90 },
            { 4.0, 2.0, 64, 90 } } },
        // Short stabs on and off the beat.
        { "stabs",
          { { 0.0, 0.25, 57, 120 },
            { 0.0, 0.25, 60, 120 },
            { 0.0, 0.25, 64, 120 },
            { 1.5, 0.25, 57, 110 },
            { 1.5, 0.25, 60, 110 },
            { 1.5, 0.25, 64, 110 },
            { 3.0, 0.25, 55, 120 },
            { 3.0, 0.25, 59, 120 },
            { 3.0, 0.25, 62, 120 },
            { 4.0, 2.0, 53, 120 },
            { 4.0, 2.0, 57, 120 },
            { 4.0, 2.0, 60, 120 } } },
        // Sparse and high, room for the ring-out.
        { "bells",
          { { 0.0, 0.5, 76, 100 },
            { 1.0, 0.5, 81, 90 },
            { 2.0, 0.5, 84, 100 },
            { 3.0, 0.5, 83, 90 },
            { 4.0, 2.0, 81, 110 } } },
        // One chord held for the arpeggiator to walk through.
        { "held", { { 0.0, 8.0, 57, 100 }, { 0.0, 8.0, 60, 100 }, { 0.0, 8.0, 64, 100 } } },
        // Two hits, then a long note for the textures.
        { "fx", { { 0.0, 0.25, 57, 120 }, { 1.0, 0.25, 57, 100 }, { 2.0, 6.0, 57, 100 } } },
    };
    return all;
}
} // namespace

juce::StringArray demoPhraseKinds()
{
    juce::StringArray kinds;
    for (const auto& phrase : phrases())
        kinds.add (phrase.kind);
    return kinds;
}

void writeDemoPhrase (const juce::String& kind, const juce::File& file)
{
    constexpr int ticksPerBeat = 480;
    constexpr int microsecondsPerBeat = 500000; // 120 bpm

    const Phrase* found = nullptr;
    for (const auto& phrase : phrases())
        if (kind == phrase.kind)
            found = &phrase;
    if (found == nullptr)
        throw BadInput ("unknown phrase " + kind.quoted() + " (one of "
                        + demoPhraseKinds().joinIntoString (", ") + ")");

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerBeat), 0.0);
    for (const auto& note : found->notes)
    {
        const double on = note.beat * ticksPerBeat;
        const double off = (note.beat + note.lengthBeats) * ticksPerBeat;
        track.addEvent (juce::MidiMessage::noteOn (1, note.note, (juce::uint8) note.velocity), on);
        track.addEvent (juce::MidiMessage::noteOff (1, note.note), off);
    }
    track.sort();
    track.addEvent (juce::MidiMessage::endOfTrack(), track.getEndTime());

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerBeat);
    midiFile.addTrack (track);

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (stream.failedToOpen() || ! midiFile.writeTo (stream, 0))
            throw BadInput ("cannot write " + file.getFullPathName());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        throw BadInput ("cannot write " + file.getFullPathName());
}

} // namespace orvane::render
