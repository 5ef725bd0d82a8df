#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE looks up the window-manager protocol atoms without creating them, as every desktop has
// them; a bare X server for tests has them only if an earlier client made them. This program
// links the app's standalone/WindowManagerAtoms, which makes them before main on a connection
// held for the whole run, so the host and the plug-in windows stand on the same ground in every
// order.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
