#include "WindowManagerAtoms.h"

#include <dlfcn.h>

#include <initializer_list>

namespace desktop
{

// libX11 is opened here rather than linked, as JUCE opens it.
WindowManagerAtoms::WindowManagerAtoms()
{
    x11 = ::dlopen ("libX11.so.6", RTLD_NOW);
    if (x11 == nullptr)
        return;
    // Xlib's locks first, as JUCE makes them: a connection opened before them breaks the ones opened after.
    if (const auto initThreads = reinterpret_cast<int (*)()> (::dlsym (x11, "XInitThreads")))
        initThreads();
    const auto open = reinterpret_cast<void* (*)(const char*)> (::dlsym (x11, "XOpenDisplay"));
    const auto intern = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (x11, "XInternAtom"));
    display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || intern == nullptr)
        return;
    for (const char* name :
         {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE"})
        intern (display, name, 0);
}

void WindowManagerAtoms::release()
{
    if (display != nullptr)
        if (const auto close = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay")))
            close (display);
    display = nullptr;
}

} // namespace desktop
