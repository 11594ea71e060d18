// A firmware folder's version file of any content: it reads as its lines joined with ", ", plain text
// unchanged, and the version gate sees the first line's version, as the image version it compares. Only a file
// of blank lines (or none) reads as no version at all, of plain text.

#include <algorithm>

#include "FuzzSupport.h"
#include "VersionGate.h"
#include "wrapper/FlashTool.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const fuzz_support::ScratchFile versionFile ("version.txt");

    const auto bytes = fuzz_support::bytesView (data, size);
    versionFile.write (bytes);
    const auto version = flash_tool::readVersionFile (juce::File (versionFile.path));
    const bool ascii = std::all_of (bytes.begin(), bytes.end(), [] (char c) { return c >= 0; });
    if (! version)
    {
        // Plain text with anything but white space on a line before a zero byte is a version. (Other bytes
        // may decode to nothing but zeros, such as the two-byte form of a zero, and read as no version.)
        const auto text = bytes.substr (0, bytes.find ('\0'));
        if (ascii)
            FUZZ_CHECK (text.find_first_not_of (std::string_view (" \t\r\n\v\f")) == std::string_view::npos);
        return 0;
    }

    // ASCII without line breaks or zero bytes is a single line taken as it stands.
    const auto lineEnd = bytes.find_first_of (std::string_view ("\r\n\0", 3));
    if (ascii && lineEnd == std::string_view::npos)
        FUZZ_CHECK (*version == bytes);

    // The gate reads the version of the first line (the joining comma ends the version token).
    if (ascii)
    {
        const auto firstLine = std::string (bytes.substr (0, lineEnd));
        FUZZ_CHECK (version_gate::parse (*version) == version_gate::parse (firstLine));
    }
    const auto order = version_gate::compare (*version, *version);
    FUZZ_CHECK (! order || *order == 0);
    return 0;
}
