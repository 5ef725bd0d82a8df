#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The computer keys' octave and velocity, and a mark along the front of the on-screen keys
    they reach, brighter the higher their velocity. A transparent layer over the keyboard rather
    than a keyboard of our own: the keyboard listens to the keyboard state, which the audio thread
    calls, and must be whole before it does. */
class ComputerKeys : public juce::Component
{
public:
    explicit ComputerKeys (juce::MidiKeyboardComponent&);

    static constexpr int firstOctave = 2, lastOctave = 8, defaultOctave = 6;
    static constexpr int keyCount = 17; ///< a w s e d f t g y h u j k o l p ;
    static constexpr float velocityStep = 0.1f, lowestVelocity = 0.1f;

    /** The octave whose C the "a" key plays (note 12 × octave). Notes still held are let go,
        since their keys would now mean other notes. */
    void setOctave (int octave);
    int getOctave() const noexcept { return octave; }

    /** The velocity the computer keys play at, 0.1 to 1. */
    void setVelocity (float velocity);
    float getVelocity() const noexcept { return velocity; }

    /** Lets go of every note the computer keys hold. */
    void releaseAll();

    bool reaches (int note) const noexcept { return note >= 12 * octave && note < 12 * octave + keyCount; }

    void paint (juce::Graphics&) override;

private:
    juce::MidiKeyboardComponent& keyboard;
    int octave = defaultOctave;
    float velocity = 1.0f;
};
