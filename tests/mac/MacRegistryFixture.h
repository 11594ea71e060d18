#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace mac_testing
{

/** Puts the stand-in registry tool first on PATH for one test, with no listing chosen, and restores the
    environment after. The tool notes its arguments in a file of the test's own. */
class MacRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* path = std::getenv ("PATH"))
            savedPath = path;
        ::setenv ("PATH", (std::string (KORVAN_MAC_STANDIN_DIR) + ":" + savedPath).c_str(), 1);
        ASSERT_TRUE (folder.createDirectory());
        ::setenv ("KORVAN_IOREG_CALLS", callsFile().getFullPathName().toRawUTF8(), 1);
        for (const char* name : {"KORVAN_IOREG_USB", "KORVAN_IOREG_SERIAL", "KORVAN_IOREG_DELAY", "KORVAN_IOREG_GATE"})
            ::unsetenv (name);
    }

    void TearDown() override
    {
        ::setenv ("PATH", savedPath.c_str(), 1);
        for (const char* name : {"KORVAN_IOREG_USB", "KORVAN_IOREG_SERIAL", "KORVAN_IOREG_DELAY", "KORVAN_IOREG_GATE",
                                 "KORVAN_IOREG_CALLS"})
            ::unsetenv (name);
        folder.deleteRecursively();
    }

    /** The recorded USB device tree the tool prints from now on; an empty name: it prints nothing. */
    static void useUsbListing (const std::string& name) { useListing ("KORVAN_IOREG_USB", name); }
    static void useSerialListing (const std::string& name) { useListing ("KORVAN_IOREG_SERIAL", name); }

    /** From now on the tool waits until openGate() before it prints anything. */
    void closeGate() const
    {
        gateFile().deleteFile();
        ::setenv ("KORVAN_IOREG_GATE", gateFile().getFullPathName().toRawUTF8(), 1);
    }
    void openGate() const { gateFile().create(); }

    /** The arguments of each run of the tool so far, one line per run. */
    std::vector<std::string> ioregCalls() const
    {
        juce::StringArray lines;
        lines.addLines (callsFile().loadFileAsString());
        lines.removeEmptyStrings();
        std::vector<std::string> calls;
        for (const auto& line : lines)
            calls.push_back (line.toStdString());
        return calls;
    }

private:
    static void useListing (const char* variable, const std::string& name)
    {
        if (name.empty())
            ::unsetenv (variable);
        else
            ::setenv (variable, (std::string (KORVAN_MAC_LISTINGS_DIR) + "/" + name).c_str(), 1);
    }

    juce::File callsFile() const { return folder.getChildFile ("ioreg-calls.txt"); }
    juce::File gateFile() const { return folder.getChildFile ("gate"); }

    std::string savedPath;
    juce::File folder = juce::File::createTempFile ("korvan-mac-registry");
};

} // namespace mac_testing
