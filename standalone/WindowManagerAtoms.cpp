// JUCE looks up the window manager's atoms once, when it opens the display, and only if they
// already exist. On a display where no window manager has run yet they do not, so JUCE's windows
// go without WM_PROTOCOLS: a window manager started later finds no WM_DELETE_WINDOW on them and
// answers its close button by killing the client, and Xlib ends the app with status 1 without
// saving anything. The settings dialog, the one window with the manager's own title bar, showed
// it. Nor do they carry _MOTIF_WM_HINTS, so such a manager puts its title bar over the app's
// own. Creating the atoms before JUCE starts lets every window say what it needs.
//
// The test programs link this file too: on a bare test server a window of theirs would otherwise
// set a property named by atom 0, which ends the process with BadAtom. They never release the
// connection, so the atoms stay for their whole run.

#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>
#include <initializer_list>

namespace orvane
{
namespace
{
struct AtomKeeper
{
    AtomKeeper()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        // The names JUCE asks for "if it exists": the protocols, and the hints that tell a
        // manager to leave off its own title bar (the app draws one) and what a window may do.
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE",
                                  "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE",
                                  "_NET_WM_ACTION_CLOSE" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    ~AtomKeeper() { release(); }

    // A server resets, and forgets its atoms, when its last client leaves: this connection
    // stays until JUCE's own is open.
    void release()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
    }

    Display* display = nullptr;
};

// Before main, and so before JUCE opens its display.
AtomKeeper keeper;
} // namespace

void windowManagerAtomsAreInPlace()
{
    keeper.release();
}
} // namespace orvane
