#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedTypeface.h"

#include "support/WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    // As the updater starts: before any thread exists.
    style::detail::leaveSystemFontFoldersUnread();
    ::testing::InitGoogleTest (&argc, argv);
    // Some tests put components in windows on the (virtual) desktop, which has no window manager.
    testing_support::WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::Desktop::getInstance(); // JUCE connects to the display and reads the atoms
    atoms.release();
    return RUN_ALL_TESTS();
}
