#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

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
