#pragma once

#include <dlfcn.h>

namespace testing_support
{

/**
 * Handles X request errors as the updater does. JUCE puts in a handler that ignores them (a window of another program
 * that went away between two requests, BadWindow) only in a standalone application; a test program keeps Xlib's
 * default handler, which ends the process. The test programs share one display, where their windows come and go, so
 * a window that another program has just closed can be one that JUCE asks about (whether a window of ours holds the
 * focus). Call once JUCE has connected to the display.
 */
inline void ignoreXRequestErrorsAsTheUpdaterDoes()
{
    // Already loaded by JUCE; left loaded, as JUCE's windows need it to the end.
    void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    using Handler = int (*) (void* display, void* event);
    if (const auto setHandler = reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}

} // namespace testing_support
