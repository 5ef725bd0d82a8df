#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** The few X11 requests the end-to-end test makes of the display it runs on. Kept behind a plain
    interface because Xlib's macros (None, Bool, Status, ...) clash with JUCE's headers. */
class XSession
{
public:
    /** Opens `displayName` (":5"), or $DISPLAY; isOpen() tells whether that worked. The session
        creates no atoms: on $DISPLAY the test program has made the window manager's before main
        (standalone/WindowManagerAtoms), and another display is left as a server fresh from its
        start has it, with no WM_PROTOCOLS until some client asks for it. */
    explicit XSession (const char* displayName = nullptr);
    ~XSession();

    XSession (const XSession&) = delete;
    XSession& operator= (const XSession&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }
    int screenWidth() const;
    int screenHeight() const;
    int screenDepth() const;

    /** A mapped top-level window of process `pid` with exactly this title, or 0. Under a window
        manager, the client window inside the manager's frame. */
    unsigned long findWindow (int pid, const char* title) const;

    /** How many top-level windows process `pid` has mapped: its main window, and a menu or a
        dialog while one is open. */
    int countWindows (int pid) const;

    /** The mapped top-level windows of process `pid`, in stacking order from the bottom. */
    std::vector<unsigned long> windows (int pid) const;

    /** The window's pixels as opaque 0xffrrggbb, row by row; empty if it can't be read. */
    struct Capture
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
    };

    Capture capture (unsigned long window) const;

    /** The first image of the window's _NET_WM_ICON, the icon task bars show, as 0xaarrggbb
        row by row; empty if the window has none. */
    Capture icon (unsigned long window) const;

    /** Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW). */
    void requestClose (unsigned long window) const;

    /** Asks the running window manager to close the window, as its close button does: it sends
        WM_DELETE_WINDOW to a window that announces it, and kills the client of one that does
        not (_NET_CLOSE_WINDOW). */
    void closeThroughWindowManager (unsigned long window) const;

    /** A window manager that follows the EWMH runs on the display. */
    bool hasWindowManager() const;

    /** The height of what the window manager draws above the window (_NET_FRAME_EXTENTS): its
        title bar, 0 for a window it leaves undecorated; -1 before it has said. */
    int frameTop (unsigned long window) const;

    /** Where the window is on the screen and its size, in pixels. */
    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    Geometry geometry (unsigned long window) const;

    /** A left click at (x, y) inside the window, as the mouse makes it (XTest); the pointer stays
        there, so that keys go to that window when no window manager hands out the focus. */
    void click (unsigned long window, int x, int y) const;

    /** Moves the pointer to (x, y) inside the window, without a click. */
    void movePointer (unsigned long window, int x, int y) const;

    /** Presses and releases keys by X key name ("Down", "Return"); "ctrl+a" holds Control. */
    void pressKeys (const std::vector<const char*>& keys) const;

    /** Presses (isDown) or lets go of one key by X key name, for keys that are held. */
    void holdKey (const char* key, bool isDown) const;

    /** Gives the window the keyboard focus, as a window manager does with a new window. */
    void focus (unsigned long window) const;

    /** Types plain ASCII text, letters, digits and blanks, shifting capitals. */
    void type (const char* text) const;

private:
    std::vector<std::pair<unsigned long, std::string>> windowsOf (int pid) const;
    void collectWindowsOf (int pid, unsigned long parent, int depth,
                           std::vector<std::pair<unsigned long, std::string>>& found) const;

    void* display = nullptr;
};
