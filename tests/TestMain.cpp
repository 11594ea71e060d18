#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedTypeface.h"

#include "support/WindowManagerAtoms.h"
#include "support/XErrors.h"

int main (int argc, char** argv)
{
    // As the updater starts: before any thread exists.
    style::detail::leaveSystemFontFoldersUnread();
    // No test reaches the machine's own system bus, nor does a program a test starts: a test of the power guards
    // starts a bus of its own and names it (settings::Seams::systemBusAddress).
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    ::testing::InitGoogleTest (&argc, argv);
    // Some tests put components in windows on the (virtual) desktop, which has no window manager.
    testing_support::WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::Desktop::getInstance(); // JUCE connects to the display and reads the atoms
    atoms.release();
    testing_support::ignoreXRequestErrorsAsTheUpdaterDoes();
    return RUN_ALL_TESTS();
}
