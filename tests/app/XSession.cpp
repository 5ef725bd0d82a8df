/*
 * Finds, inspects and drives the windows of another process over one X connection, for tests of a
 * running app. Windows are looked up by process id in the tree below the root, and the ids found
 * are what the methods for pixels, properties, position, closing and input take. The constructor
 * opens the connection, but it can stay null after failed attempts, and the other methods use it
 * without a check. Key presses are faked at the server and land in whatever window has the focus,
 * so focus comes first. Input and close requests are flushed but not waited for, so their effect
 * shows up some time after the call returns.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
Display* dpy (void* d)
{
    return static_cast<Display*> (d);
}

// A window may vanish between listing and asking about it while the app starts or quits; such
// errors mean "not this one", not the end of the test process.
int ignoreErrors (Display*, XErrorEvent*)
{
    // Xlib ignores this value. A query that failed still reports it through its own result, which
    // the lookups test; a request without a reply, such as setting the focus, just has no effect.
    return 0;
}

// Counts the zero bits below a colour mask, which is how far a channel must move right to start at
// bit 0: 0xff00 gives 8 and 0xff0000 gives 16. The test for zero ends the loop for an empty mask,
// which would otherwise shift for ever.
int maskShift (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}
} // namespace

XSession::XSession (const char* displayName)
{
    // A test server resets when its last client leaves (the previous test's app and session),
    // and refuses connections for a moment while it does.
    for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt)
    {
        // No wait before the first attempt, so a ready server costs nothing. The other 39 waits of
        // 50 ms add up to just under two seconds before giving up.
        if (attempt > 0)
            usleep (50 * 1000);

        display = XOpenDisplay (displayName);
    }

    if (display == nullptr)
        return;

    // The handler belongs to the whole process, not to this connection, so it also covers any
    // other Xlib use in the test program and stays in place after the session is destroyed.
    XSetErrorHandler (ignoreErrors);
}

XSession::~XSession()
{
    if (display != nullptr)
        XCloseDisplay (dpy (display));
}

int XSession::screenWidth() const
{
    return DisplayWidth (dpy (display), DefaultScreen (dpy (display)));
}
int XSession::screenHeight() const
{
    return DisplayHeight (dpy (display), DefaultScreen (dpy (display)));
}
int XSession::screenDepth() const
{
    return DefaultDepth (dpy (display), DefaultScreen (dpy (display)));
}

std::vector<std::pair<unsigned long, std::string>> XSession::windowsOf (int pid) const
{
    std::vector<std::pair<unsigned long, std::string>> found;
    // Depth 0 stands for the root's direct children. The search adds to the list as it goes, in
    // the server's stacking order, bottom window first.
    collectWindowsOf (pid, DefaultRootWindow (dpy (display)), 0, found);
    return found;
}

// A window manager puts each client window into a frame of its own, one or two levels down.
void XSession::collectWindowsOf (int pid,
                                 unsigned long parentWindow,
                                 int depth,
                                 std::vector<std::pair<unsigned long, std::string>>& found) const
{
    auto* d = dpy (display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (d, parentWindow, &root, &parent, &children, &count) == 0)
        return;

    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;

        // A window that is gone or not viewable is skipped with everything below it, since nothing
        // inside an unmapped window can be viewable either.
        if (XGetWindowAttributes (d, children[i], &attributes) == 0
            || attributes.map_state != IsViewable)
            continue;

        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        // No real process has the id -1, so a window without a readable id never matches and is
        // searched as a possible frame instead.
        long windowPid = -1;

        if (XGetWindowProperty (d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                &items, &remaining, &data)
                == Success
            && data != nullptr)
        {
            // Xlib stores format 32 items as longs, even where a long has 64 bits, so the value
            // must be read as a long and not as a 32-bit integer.
            if (items == 1 && format == 32)
                windowPid = *reinterpret_cast<long*> (data);

            XFree (data);
        }

        if (windowPid != pid)
        {
            // Children are visited at depths 0, 1 and 2, so a client is found up to three levels
            // below the root. A window that matches is not searched further, which keeps the app's
            // own child windows out of the list.
            if (depth < 2)
                collectWindowsOf (pid, children[i], depth + 1, found);
            continue;
        }

        // A window without a readable name is still listed, with an empty title. The length of 256
        // below counts 4-byte units, so at most 1024 bytes of a name are read.
        std::string title;

        // JUCE writes WM_NAME as UTF8_STRING, which XFetchName doesn't return.
        if (XGetWindowProperty (d, children[i], XA_WM_NAME, 0, 256, False, AnyPropertyType, &type,
                                &format, &items, &remaining, &data)
                == Success
            && data != nullptr)
        {
            if (format == 8)
                title.assign (reinterpret_cast<const char*> (data), items);

            XFree (data);
        }

        found.emplace_back (children[i], title);
    }

    if (children != nullptr)
        XFree (children);
}

// The title must match exactly, and the first match wins if several windows share it. The result
// is 0, which is no valid window id, when there is none.
unsigned long XSession::findWindow (int pid, const char* title) const
{
    for (const auto& [window, name] : windowsOf (pid))
        if (name == title)
            return window;

    return 0;
}

int XSession::countWindows (int pid) const
{
    return (int) windowsOf (pid).size();
}

std::vector<unsigned long> XSession::windows (int pid) const
{
    std::vector<unsigned long> found;
    for (const auto& [window, name] : windowsOf (pid))
        found.push_back (window);
    return found;
}

// Reads the window's pixels row by row, so the pixel at (x, y) has index y * width + x. The result
// stays as default constructed if the window is gone, not viewable, or the server refuses the
// image, as it does for a window partly off the screen.
XSession::Capture XSession::capture (unsigned long window) const
{
    auto* d = dpy (display);
    Capture result;
    XWindowAttributes attributes;

    if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return result;

    auto* image = XGetImage (d, window, 0, 0, (unsigned int) attributes.width,
                             (unsigned int) attributes.height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return result;

    const int shifts[] = { maskShift (image->red_mask), maskShift (image->green_mask),
                           maskShift (image->blue_mask) };
    result.width = attributes.width;
    result.height = attributes.height;
    result.pixels.reserve ((size_t) (result.width * result.height));

    for (int y = 0; y < result.height; ++y)
    {
        for (int x = 0; x < result.width; ++x)
        {
            const auto p = XGetPixel (image, x, y);
            const auto r = (p & image->red_mask) >> shifts[0];
            const auto g = (p & image->green_mask) >> shifts[1];
            const auto b = (p & image->blue_mask) >> shifts[2];
            // Packs the channels as 0xAARRGGBB with alpha forced to opaque, whatever order the
            // server's masks use. With 8-bit channels r = 0x33, g = 0x66 and b = 0x99, this gives
            // 0xff336699.
            result.pixels.push_back (0xff000000u | (std::uint32_t) ((r << 16) | (g << 8) | b));
        }
    }

    XDestroyImage (image);
    return result;
}

XSession::Capture XSession::icon (unsigned long window) const
{
    auto* d = dpy (display);
    Capture result;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;

    // Width, height, then the pixels; Xlib hands 32-bit items over as longs.
    if (XGetWindowProperty (d, window, XInternAtom (d, "_NET_WM_ICON", False), 0, 1L << 20, False,
                            XA_CARDINAL, &type, &format, &items, &remaining, &data)
            != Success
        || data == nullptr)
        return result;

    const auto* values = reinterpret_cast<const unsigned long*> (data);

    // Testing for two items first keeps the unsigned items - 2 from wrapping. A 16 by 16 icon
    // needs 2 + 256 = 258 items. Only the first icon is taken when the property holds several, and
    // one cut off by the read limit gives an empty result.
    if (format == 32 && items >= 2 && items - 2 >= values[0] * values[1])
    {
        result.width = (int) values[0];
        result.height = (int) values[1];

        for (unsigned long i = 0; i < values[0] * values[1]; ++i)
            result.pixels.push_back ((std::uint32_t) values[2 + i]);
    }

    XFree (data);
    return result;
}

// Asks the app itself to close the window, without the window manager's part in it. With an empty
// event mask the server delivers the message to the client that created the window.
void XSession::requestClose (unsigned long window) const
{
    auto* d = dpy (display);
    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, window, False, NoEventMask, &event);
    XFlush (d);
}

// Sends the request to the root window, where the two substructure masks bring it to the window
// manager. The window to close is named inside the event, and the manager decides how to pass the
// request on.
void XSession::closeThroughWindowManager (unsigned long window) const
{
    auto* d = dpy (display);
    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or a user's tool, like a click on the button
    XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &event);
    XFlush (d);
}

bool XSession::hasWindowManager() const
{
    auto* d = dpy (display);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto check = XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;

    if (XGetWindowProperty (d, DefaultRootWindow (d), check, 0, 1, False, XA_WINDOW, &type, &format,
                            &items, &remaining, &data)
            == Success
        && data != nullptr)
    {
        // The manager announces itself with one window id on the root. A missing property leaves
        // the data null and the answer false.
        found = items == 1;
        XFree (data);
    }

    return found;
}

// Returns the height of the frame above the window, or -1 if no extents are known, which keeps
// that case apart from a frame of height 0.
int XSession::frameTop (unsigned long window) const
{
    auto* d = dpy (display);
    // Only if it is there: creating the atom here would change what the app finds.
    const auto extents = XInternAtom (d, "_NET_FRAME_EXTENTS", True);
    if (extents == 0)
        return -1;

    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    int top = -1;

    if (XGetWindowProperty (d, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items,
                            &remaining, &data)
            == Success
        && data != nullptr)
    {
        // The four values are left, right, top and bottom, so 1, 1, 28, 1 gives 28.
        if (format == 32 && items == 4)
            top = (int) reinterpret_cast<const unsigned long*> (data)[2];
        XFree (data);
    }

    return top;
}

XSession::Geometry XSession::geometry (unsigned long window) const
{
    auto* d = dpy (display);
    Geometry result;
    XWindowAttributes attributes;
    Window child = 0;

    if (XGetWindowAttributes (d, window, &attributes) == 0)
        return result;

    // The position in the attributes is relative to the parent, which may be a frame, so the
    // window's own origin is translated to root coordinates instead.
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &result.x, &result.y, &child);
    result.width = attributes.width;
    result.height = attributes.height;
    return result;
}

void XSession::movePointer (unsigned long window, int x, int y) const
{
    auto* d = dpy (display);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);
    // Fake motion takes root coordinates, hence the translation above. The screen number -1 means
    // the one the pointer is already on.
    XTestFakeMotionEvent (d, -1, rootX, rootY, CurrentTime);
    XFlush (d);
}

void XSession::click (unsigned long window, int x, int y) const
{
    auto* d = dpy (display);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);
    // A fake button event carries no position and happens wherever the pointer is, so the motion
    // must be queued before the press and release.
    XTestFakeMotionEvent (d, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XFlush (d);
}

namespace
{
// Presses and releases one key with the modifiers held around it. They go down before the key and
// up after it, as the app would otherwise see the plain key, and a modifier left down would alter
// later input.
void tap (Display* d, KeySym key, bool withShift, bool withControl)
{
    const auto shift = XKeysymToKeycode (d, XK_Shift_L), control = XKeysymToKeycode (d, XK_Control_L);
    if (withShift)
        XTestFakeKeyEvent (d, shift, True, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent (d, control, True, CurrentTime);
    XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), True, CurrentTime);
    XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent (d, control, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent (d, shift, False, CurrentTime);
    XFlush (d);
}
} // namespace

void XSession::pressKeys (const std::vector<const char*>& keys) const
{
    for (const auto* key : keys)
    {
        // Names are X keysym names, optionally after "ctrl+": "ctrl+a" skips five characters and
        // taps "a" with control held.
        const bool withControl = std::strncmp (key, "ctrl+", 5) == 0;
        tap (dpy (display), XStringToKeysym (withControl ? key + 5 : key), false, withControl);
        usleep (50000); // a key at a time, as fingers type
    }
}

void XSession::type (const char* text) const
{
    for (const auto* c = text; *c != 0; ++c)
    {
        // A keysym name is a string, so each character gets its own terminated one. "A" becomes
        // "a" with shift held, because a keycode names the physical key and not its case. Letters,
        // digits and spaces work this way; punctuation has keysym names in words, such as "minus".
        const char name[2] = { (char) std::tolower ((unsigned char) *c), 0 };
        tap (dpy (display), *c == ' ' ? XK_space : XStringToKeysym (name), std::isupper ((unsigned char) *c) != 0, false);
        usleep (20000);
    }
}

// Sends only one half of a key press, so a call with true needs a later one with false, or the key
// stays down for the input that follows.
void XSession::holdKey (const char* key, bool isDown) const
{
    auto* d = dpy (display);
    XTestFakeKeyEvent (d, XKeysymToKeycode (d, XStringToKeysym (key)), isDown ? True : False, CurrentTime);
    XFlush (d);
}

void XSession::focus (unsigned long window) const
{
    auto* d = dpy (display);
    // The window must be viewable, or the server rejects the request and the focus stays where it
    // was. If it later stops being viewable, the focus passes to its parent.
    XSetInputFocus (d, window, RevertToParent, CurrentTime);
    XFlush (d);
}
