#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The window manager's atoms are made before main, as in the app (standalone/WindowManagerAtoms),
// which this program links: without them a window, a menu or a dialog of a test sets a property
// named by atom 0 on a bare test server, and the server ends the process with BadAtom.
//
// The processor and the editor need a message manager, and tests that build components need the
// GUI side of JUCE initialised as an application would have it.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // The editor lists the user's presets: tests get an empty folder of their own, never the
    // presets of whoever runs them.
    const auto presets = juce::File::createTempFile ("orvane-presets");
    presets.createDirectory();
    setenv ("ORVANE_PRESET_DIR", presets.getFullPathName().toRawUTF8(), 1);

    const auto result = RUN_ALL_TESTS();
    presets.deleteRecursively();
    return result;
}
