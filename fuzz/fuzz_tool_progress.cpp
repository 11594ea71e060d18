// The progress figure read from a flashing program's output: it stays within 0 to 100 and only rises, where the
// output was cut into pieces changes nothing about the figure reached, and 100 needs the text that ends the
// write ("Leaving..." of esptool, a bar at 100 % of dfu-util). The first byte picks the program and the cuts.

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

    if (reached == 100)
        FUZZ_CHECK (text.find (esp ? "Leaving..." : "100") != std::string_view::npos);

    // A second run never lowers the figure.
    whole->startRun();
    FUZZ_CHECK (feedInPieces (*whole, text, cut) == reached);
    return 0;
}
