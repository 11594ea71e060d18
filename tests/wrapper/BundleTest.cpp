#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TempFolder.h"
#include "wrapper/Bundle.h"

namespace
{

// A scratch folder with one program in each state an installation can leave it in.
class BundledProgram : public ::testing::Test
{
protected:
    juce::File program (const char* name, int mode)
    {
        const auto file = temp.file (name);
        EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\nexit 0\n"));
        EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), static_cast<mode_t> (mode)), 0);
        return file;
    }

    std::string path (const char* name) const { return temp.file (name).getFullPathName().toStdString(); }

    testing_support::TempFolder temp;
};

TEST_F (BundledProgram, RunnableProgramPasses)
{
    EXPECT_EQ (bundle::checkProgram (program ("dfu-util", 0755)), std::nullopt);
    // A link to a runnable program, as the Linux package ships the system's DFU tool.
    const auto link = temp.file ("linked");
    ASSERT_EQ (::symlink (path ("dfu-util").c_str(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (bundle::checkProgram (link), std::nullopt);
}

TEST_F (BundledProgram, EveryBrokenStateIsNamed)
{
    EXPECT_EQ (bundle::checkProgram (temp.file ("esptool")), path ("esptool") + " is missing");

    // A link whose program was removed with the package it came from.
    program ("gone", 0755);
    const auto dangling = temp.file ("dfu-util");
    ASSERT_EQ (::symlink (path ("gone").c_str(), dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (temp.file ("gone").deleteFile());
    EXPECT_EQ (bundle::checkProgram (dangling), path ("dfu-util") + " is missing");

    ASSERT_TRUE (temp.file ("folder").createDirectory());
    EXPECT_EQ (bundle::checkProgram (temp.file ("folder")), path ("folder") + " is a folder, not a program");

    // No execute bit for anybody: refused even to the superuser the tests may run as.
    EXPECT_EQ (bundle::checkProgram (program ("plain", 0644)), path ("plain") + " cannot be run by this user");
}

TEST (FirmwareManifest, ReadsTheSumLinesOnly)
{
    const std::string sumA (64, 'a');
    const std::string sumB = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
    const auto sums =
        bundle::detail::parseManifest (sumA + "  korvan-50/mcu-fw.bin\n" + sumB +
                                       " *korvan-50/with space.txt\r\n"
                                       "# a comment\n" +
                                       std::string (63, 'a') + "  short-sum.bin\n" + std::string (63, 'a') +
                                       "g  not-hex.bin\n" + sumA + " korvan-50/one-space.bin\n");
    const std::map<std::string, std::string> expected{
        {"korvan-50/mcu-fw.bin", sumA},
        {"korvan-50/with space.txt", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
    EXPECT_EQ (sums, expected);
}

} // namespace
