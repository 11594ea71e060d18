#pragma once

namespace desktop
{

/**
 * Makes sure the atoms of a window manager's close protocol (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_TAKE_FOCUS) and of
 * window state exist on the X display. JUCE looks them up once, without creating them, when it first connects to
 * the display, and announces the close protocol on its windows only when they exist then: on a display where no
 * window manager has made them yet (one started after the program, or none, as under Xvfb), the window would take
 * no close request, and a window manager's close could only end the program by force. Make it before JUCE first
 * uses the display and release it once JUCE has connected: the atoms stay while any connection is open, and a
 * second connection beside JUCE's trips Xlib up. Does nothing without an X display, and on macOS.
 */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();

    /** Closes this connection; call once JUCE has its own. */
    void release();

    /** Leaves libX11 loaded for the rest of the process. JUCE unloads it at shutdown, before the leak checker runs
        at exit, and what the library still holds for the display it drew on (the caches of a window that was
        painted) would then be reported as leaked. */
    ~WindowManagerAtoms() { release(); }

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* x11 = nullptr;
    void* display = nullptr;
};

} // namespace desktop
