#include "ComputerKeys.h"

#include "Palette.h"

ComputerKeys::ComputerKeys (juce::MidiKeyboardComponent& k) : keyboard (k)
{
    setInterceptsMouseClicks (false, false);
}

void ComputerKeys::setOctave (int newOctave)
{
    newOctave = juce::jlimit (firstOctave, lastOctave, newOctave);
    if (newOctave == octave)
        return;
    releaseAll();
    octave = newOctave;
    keyboard.setKeyPressBaseOctave (octave);
    repaint();
}

void ComputerKeys::setVelocity (float newVelocity)
{
    velocity = juce::jlimit (lowestVelocity, 1.0f, newVelocity);
    // The mouse keeps playing louder towards the front of a key.
    keyboard.setVelocity (velocity, true);
    repaint();
}

void ComputerKeys::releaseAll()
{
    // The keyboard's own reaction to losing the focus: every key it holds goes up.
    keyboard.focusLost (juce::Component::focusChangedDirectly);
}

// A strip along the front edge of each key the computer keys play; this layer lies exactly over
// the keyboard, so the keyboard's key areas are its own.
void ComputerKeys::paint (juce::Graphics& g)
{
    g.setColour (colours::accent.withAlpha (0.35f + 0.65f * velocity));
    for (int note = 12 * octave; note < 12 * octave + keyCount && note < 128; ++note)
        if (const auto key = keyboard.getRectangleForKey (note); ! key.isEmpty())
            g.fillRect (key.withTop (key.getBottom() - 3.0f).reduced (2.0f, 0.0f));
}
