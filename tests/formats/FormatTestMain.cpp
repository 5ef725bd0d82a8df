#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// After JUCE: Xlib's macros (None, Status, ...) would clash with names in its headers.
#include <X11/Xlib.h>

// JUCE looks up the window-manager protocol atoms without creating them, as every desktop has
// them; a bare X server for tests has them only if an earlier client made them. Making them
// here, on a connection held open for the whole run (an X server forgets its atoms when its
// last client leaves), gives the host and the plug-in windows the same ground in every order.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        for (const auto* name :
             { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
               "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (display != nullptr)
        XCloseDisplay (display);
    return result;
}
