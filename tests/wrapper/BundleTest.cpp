/*
 * Checks how the bundle decides whether a helper program can be run and whether firmware files
 * match their manifest. Both checks return an optional text, empty when all is well and otherwise
 * a message that begins with the full path, so the tests compare the exact wording. Programs,
 * links and images are real files in temporary folders. The manifest is tested in two stages,
 * first the parsing of its lines and then the verdict on files checked against it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/ScopedSeams.h"
#include "support/TempFolder.h"
#include "wrapper/Bundle.h"

namespace
{

// A scratch folder with one program in each state an installation can leave it in.
class BundledProgram : public ::testing::Test
{
protected:
    // Writes a small script and gives it exactly this mode; chmod, unlike creating a file, is not
    // narrowed by the umask. EXPECT is used because GoogleTest's ASSERT macros work only in
    // functions that return void.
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
    // The link holds the absolute path of its target, so it resolves whatever the working
    // directory is.
    ASSERT_EQ (::symlink (path ("dfu-util").c_str(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (bundle::checkProgram (link), std::nullopt);
}

TEST_F (BundledProgram, EveryBrokenStateIsNamed)
{
    EXPECT_EQ (bundle::checkProgram (temp.file ("esptool")), path ("esptool") + " is missing");

    // A link whose program was removed with the package it came from.
    program ("gone", 0755);
    // The link itself still exists here and only its target is gone. The message has to name the
    // link, the path that was asked for, and not the target.
    const auto dangling = temp.file ("dfu-util");
    ASSERT_EQ (::symlink (path ("gone").c_str(), dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (temp.file ("gone").deleteFile());
    EXPECT_EQ (bundle::checkProgram (dangling), path ("dfu-util") + " is missing");

    // Folders normally carry execute bits, so a test of the permissions alone would let one pass;
    // it needs an answer of its own.
    ASSERT_TRUE (temp.file ("folder").createDirectory());
    EXPECT_EQ (bundle::checkProgram (temp.file ("folder")), path ("folder") + " is a folder, not a program");

    // No execute bit for anybody: refused even to the superuser the tests may run as.
    EXPECT_EQ (bundle::checkProgram (program ("plain", 0644)), path ("plain") + " cannot be run by this user");
}

TEST (FirmwareManifest, ReadsTheSumLinesOnly)
{
    const std::string sumA (64, 'a');
    // Mixed case on purpose: the parser has to return the sum in lower case, so that a comparison
    // does not depend on how it was written.
    const std::string sumB = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
    // A line counts when it has 64 hexadecimal digits, then two spaces or a space and an asterisk,
    // then the path, which may contain spaces. A carriage return at its end is dropped. The
    // rejected lines each miss one rule: 63 digits, 63 digits and a "g", or a single space.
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

TEST (FirmwareManifest, AFileItDoesNotVouchForIsDamaged)
{
    // Two sound files in an images folder, "a" and "b"; the manifest beside them is written per case, with their
    // sums written out here.
    const testing_support::TempFolder images;
    const testing_support::ScopedSeams seams;
    // Points the check at the temporary folder, so the relative names given to it below are looked
    // up there.
    seams->imagesFolder = images.path();
    ASSERT_TRUE (images.file ("m").createDirectory());
    ASSERT_TRUE (images.file ("m").getChildFile ("a.bin").replaceWithText ("a"));
    ASSERT_TRUE (images.file ("m").getChildFile ("b.bin").replaceWithText ("b"));
    const std::string sumA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
    const std::string sumB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";
    // A well-formed sum that fits neither file, so the cases using it test the conflict between
    // entries and not the parsing.
    const std::string sumC = "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6"; // of "c"
    const auto b = images.file ("m").getChildFile ("b.bin").getFullPathName().toStdString();

    struct Case
    {
        const char* what;
        std::string manifest;
        std::optional<std::string> problem;
    };
    // Two different sums for one path are a fault in either order; if the first or the last entry
    // simply won, one of the two cases would pass. In the last three the parser skips b's line, so
    // b counts as not listed, not as having a wrong sum.
    const Case cases[] = {
        {"both listed", sumA + "  m/a.bin\n" + sumB + "  m/b.bin\n", std::nullopt},
        {"b left out", sumA + "  m/a.bin\n", b + " is not listed in the manifest"},
        {"b listed under another folder", sumA + "  m/a.bin\n" + sumB + "  b.bin\n",
         b + " is not listed in the manifest"},
        {"b listed twice with its sum", sumA + "  m/a.bin\n" + sumB + "  m/b.bin\n" + sumB + " *m/b.bin\n",
         std::nullopt},
        {"b listed with another sum, then its own", sumC + "  m/b.bin\n" + sumA + "  m/a.bin\n" + sumB + "  m/b.bin\n",
         b + " is listed in the manifest with two different sums"},
        {"b listed with its sum, then another", sumB + "  m/b.bin\n" + sumC + "  m/b.bin\n" + sumA + "  m/a.bin\n",
         b + " is listed in the manifest with two different sums"},
        {"b with one space before its path", sumA + "  m/a.bin\n" + sumB + " m/b.bin\n",
         b + " is not listed in the manifest"},
        {"b with a sum one digit short", sumA + "  m/a.bin\n" + sumB.substr (1) + "  m/b.bin\n",
         b + " is not listed in the manifest"},
        {"b with a sum that is not hexadecimal", sumA + "  m/a.bin\n" + "g" + sumB.substr (1) + "  m/b.bin\n",
         b + " is not listed in the manifest"},
    };
    for (const auto& c : cases)
    {
        // Replaces the manifest of the case before. The "\n" keeps the line ends as written in the
        // table, since JUCE would otherwise write "\r\n".
        ASSERT_TRUE (
            images.file (bundle::kManifestName).replaceWithText (juce::String (c.manifest), false, false, "\n"));
        // The entry for a is right in each case, so a reported problem can only be about b.
        EXPECT_EQ (bundle::checkFirmwareFiles ({"m/a.bin", "m/b.bin"}), c.problem) << c.what;
    }
}

} // namespace
