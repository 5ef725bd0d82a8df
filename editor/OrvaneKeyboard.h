#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The on-screen keyboard, which also plays from the computer keys (a to ; over seventeen
    notes) and marks the keys they reach, brighter the higher their velocity. */
class OrvaneKeyboard : public juce::MidiKeyboardComponent
{
public:
    OrvaneKeyboard (juce::MidiKeyboardState&, Orientation);

    static constexpr int firstOctave = 2, lastOctave = 8, defaultOctave = 6;
    static constexpr int computerKeyCount = 17;
    static constexpr float velocityStep = 0.1f, lowestVelocity = 0.1f;

    /** The octave whose C the "a" key plays (note 12 × octave). Notes still held are let go,
        since their keys would now mean other notes. */
    void setComputerOctave (int octave);
    int getComputerOctave() const noexcept { return computerOctave; }

    /** The velocity the computer keys play at, 0.1 to 1. */
    void setComputerVelocity (float velocity);
    float getComputerVelocity() const noexcept { return computerVelocity; }

    /** Lets go of every note the computer keys hold. */
    void releaseComputerKeys();

    bool isReachedByComputerKeys (int note) const noexcept
    {
        return note >= 12 * computerOctave && note < 12 * computerOctave + computerKeyCount;
    }

    void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown,
                        bool isOver, juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown,
                        bool isOver, juce::Colour noteFillColour) override;

private:
    void drawMark (int note, juce::Graphics&, juce::Rectangle<float> area);

    int computerOctave = defaultOctave;
    float computerVelocity = 1.0f;
};
