#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedTypeface.h"
#include "WindowManagerAtoms.h"

#include "support/XErrors.h"

int main (int argc, char** argv)
{
    // As the updater starts: before any thread exists.
    style::detail::leaveSystemFontFoldersUnread();
    // No test reaches the machine's own system bus, nor does a program a test starts: a test of the power guards
    // starts a bus of its own and names it (settings::Seams::systemBusAddress).
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    ::testing::InitGoogleTest (&argc, argv);
    // Some tests put the main component in a window on the (virtual) desktop, which has no window manager, and the
    // question asked when the window closes during a write is a window of its own there.
    desktop::WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    // The desktop starts a child process when it is made (the dark-mode query). Made later, beside the
    // testbed's and the virtual products' threads, the forked child can inherit a lock of the umockdev
    // preload held by one of them and wait on it forever, holding the test's output open. Made now, while
    // this is the only thread, it cannot.
    juce::Desktop::getInstance(); // JUCE connects to the display and reads the atoms
    atoms.release();
    testing_support::ignoreXRequestErrorsAsTheUpdaterDoes();
    return RUN_ALL_TESTS();
}
