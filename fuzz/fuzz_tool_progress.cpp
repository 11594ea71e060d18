// The progress figure read from a flashing program's output (esptool 4.x and 5.x, plain or written for a terminal,
// and dfu-util): it stays within 0 to 100 and only rises, where the output was cut into pieces changes nothing
// about the figure reached, and 100 needs the text that ends the write (for esptool every image's hash check and
// then "Leaving..." or "Hard resetting", for dfu-util a bar at 100 %). The first byte picks the program and the
// cuts.

#include <memory>

#include "FuzzSupport.h"
#include "wrapper/ToolProgress.h"

namespace
{

std::unique_ptr<ToolProgress> makeProgress (bool esp)
{
    if (esp)
        return std::make_unique<esp::WriteProgress> (
            std::vector<esp::WriteProgress::Image>{{0x0, 21024}, {0x8000, 3072}, {0xd000, 8192}, {0x10000, 823456}});
    return std::make_unique<dfu::DownloadProgress>();
}

/** Feeds the text in pieces of the given length; checks each reported figure; returns the figure reached. */
int feedInPieces (ToolProgress& progress, std::string_view text, std::size_t length)
{
    for (std::size_t at = 0; at < text.size(); at += length)
    {
        const int before = progress.figure();
        const auto reported = progress.feed (text.substr (at, length));
        FUZZ_CHECK (progress.figure() >= before && progress.figure() <= 100);
        FUZZ_CHECK (reported ? *reported == progress.figure() && *reported > before : progress.figure() == before);
    }
    return progress.figure();
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool esp = (data[0] & 1) != 0;
    const std::size_t cut = 1 + data[0] / 2 % 23;
    const auto text = fuzz_support::bytesView (data + 1, size - 1);

    const auto whole = makeProgress (esp);
    const int reached = feedInPieces (*whole, text, text.size() + 1);
    const auto cutUp = makeProgress (esp);
    FUZZ_CHECK (feedInPieces (*cutUp, text, cut) == reached);

    if (esp)
    {
        const auto& write = static_cast<const esp::WriteProgress&> (*whole);
        // A complete write is at 100, and 100 is only ever reached by one.
        FUZZ_CHECK (write.runComplete() == (reached == 100));
        if (reached == 100)
        {
            std::size_t checks = 0;
            for (auto at = text.find ("Hash of data verified."); at != std::string_view::npos;
                 at = text.find ("Hash of data verified.", at + 1))
                ++checks;
            FUZZ_CHECK (checks >= 4);
            FUZZ_CHECK (text.find ("Leaving...") != std::string_view::npos ||
                        text.find ("Hard resetting") != std::string_view::npos);
        }
        FUZZ_CHECK (static_cast<const esp::WriteProgress&> (*cutUp).runComplete() == write.runComplete());
    }
    else if (reached == 100)
        FUZZ_CHECK (text.find ("100") != std::string_view::npos);

    // A second run never lowers the figure.
    whole->startRun();
    FUZZ_CHECK (feedInPieces (*whole, text, cut) == reached);
    return 0;
}
