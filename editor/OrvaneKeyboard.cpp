#include "OrvaneKeyboard.h"

#include "Palette.h"

OrvaneKeyboard::OrvaneKeyboard (juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation)
{
}

void OrvaneKeyboard::setComputerOctave (int octave)
{
    octave = juce::jlimit (firstOctave, lastOctave, octave);
    if (octave == computerOctave)
        return;
    releaseComputerKeys();
    computerOctave = octave;
    setKeyPressBaseOctave (octave);
    repaint();
}

void OrvaneKeyboard::setComputerVelocity (float velocity)
{
    computerVelocity = juce::jlimit (lowestVelocity, 1.0f, velocity);
    // The mouse keeps playing louder towards the front of a key.
    setVelocity (computerVelocity, true);
    repaint();
}

void OrvaneKeyboard::releaseComputerKeys()
{
    // The framework's own reaction to losing the focus: every key it holds goes up.
    juce::MidiKeyboardComponent::focusLost (focusChangedDirectly);
}

void OrvaneKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                    bool isDown, bool isOver, juce::Colour lineColour,
                                    juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
    drawMark (note, g, area);
}

void OrvaneKeyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                    bool isDown, bool isOver, juce::Colour noteFillColour)
{
    juce::MidiKeyboardComponent::drawBlackNote (note, g, area, isDown, isOver, noteFillColour);
    drawMark (note, g, area);
}

// A strip along the front edge of each key the computer keys play.
void OrvaneKeyboard::drawMark (int note, juce::Graphics& g, juce::Rectangle<float> area)
{
    if (! isReachedByComputerKeys (note))
        return;
    g.setColour (colours::accent.withAlpha (0.35f + 0.65f * computerVelocity));
    g.fillRect (area.removeFromBottom (3.0f).reduced (2.0f, 0.0f));
}
