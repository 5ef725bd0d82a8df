#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** A bare test X server has none of the atoms a window manager creates, and the framework looks
    some of them up only if they exist: a window, a menu or a dialog then sets a property named by
    atom 0, and the server ends the process with BadAtom. Creating them first makes the server
    look like a desktop's. The connection stays open until the tests end, so that the server
    keeps the atoms even where it resets when its last client leaves. */
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*) (void*, const char*, int);
        using Sync = int (*) (void*, int);
        auto open = reinterpret_cast<Open> (dlsym (library, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern> (dlsym (library, "XInternAtom"));
        auto sync = reinterpret_cast<Sync> (dlsym (library, "XSync"));
        if (open == nullptr || intern == nullptr || sync == nullptr || (display = open (nullptr)) == nullptr)
            return;
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE",
                                  "WM_CHANGE_STATE", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE",
                                  "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WORKAREA" })
            intern (display, name, 0);
        sync (display, 0);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            if (auto close = reinterpret_cast<int (*) (void*)> (dlsym (library, "XCloseDisplay")))
                close (display);
    }

    void* library = nullptr;
    void* display = nullptr;
};
} // namespace

// The processor and the editor need a message manager, and tests that build components need the
// GUI side of JUCE initialised as an application would have it.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const WindowManagerAtoms atoms;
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
