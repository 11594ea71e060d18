#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedTypeface.h"

#include "support/WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    // As the updater starts: before any thread exists.
    style::detail::leaveSystemFontFoldersUnread();
    ::testing::InitGoogleTest (&argc, argv);
    // The keyboard runs put the updater in a window on the (virtual) desktop, which has no window manager.
    testing_support::WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    // The desktop starts a child process when it is made (the dark-mode query). Made later, beside the
    // testbed's and the virtual products' threads, the forked child can inherit a lock of the umockdev
    // preload held by one of them and wait on it forever, holding the test's output open. Made now, while
    // this is the only thread, it cannot.
    juce::Desktop::getInstance();
    atoms.release();
    return RUN_ALL_TESTS();
}
