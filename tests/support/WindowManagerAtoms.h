#pragma once

#include "Source/WindowManagerAtoms.h" // the updater's own, not this file

namespace testing_support
{

/** The atoms of a window manager's close protocol and window state, made as the updater makes them at its start:
    some tests put components in windows on the (virtual) desktop, which has no window manager. */
using WindowManagerAtoms = desktop::WindowManagerAtoms;

} // namespace testing_support
