#pragma once

#include <dlfcn.h>

namespace testing_support
{

/** Creates the atoms of a window manager's close protocol and window state on the display, as a window manager
    would. JUCE looks them up once, without creating them, when it first connects to the display, and a window put
    on a display that lacks them (Xvfb without a window manager) fails with BadAtom. Make it before JUCE first
    uses the display and end it after: the atoms stay while any connection is open, and a second connection open
    beside JUCE's trips Xlib up. libX11 is opened here rather than linked, as JUCE opens it. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        x11 = ::dlopen ("libX11.so.6", RTLD_NOW);
        if (x11 == nullptr)
            return;
        // Xlib's locks first, as JUCE makes them: a connection opened before them breaks the ones opened after.
        if (const auto initThreads = reinterpret_cast<int (*)()> (::dlsym (x11, "XInitThreads")))
            initThreads();
        const auto open = reinterpret_cast<void* (*)(const char*)> (::dlsym (x11, "XOpenDisplay"));
        const auto intern =
            reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (x11, "XInternAtom"));
        display = open != nullptr ? open (nullptr) : nullptr;
        if (display == nullptr || intern == nullptr)
            return;
        for (const char* name :
             {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE"})
            intern (display, name, 0);
    }

    /** Closes this connection; call once JUCE has its own. */
    void release()
    {
        if (display != nullptr)
            if (const auto close = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay")))
                close (display);
        display = nullptr;
    }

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

} // namespace testing_support
