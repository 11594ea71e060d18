#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wrapper/ToolProgress.h"

namespace
{

// esptool 4.x writing four images of very different sizes (21024, 3072, 8192 and 823456 bytes) into a pipe.
const std::string kEspHead = "esptool.py v4.12.0\n"
                             "Serial port /dev/ttyACM0\n"
                             "Connecting...\n"
                             "Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
                             "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
                             "Crystal is 40MHz\n"
                             "USB mode: USB-Serial/JTAG\n"
                             "MAC: 34:85:18:00:00:01\n"
                             "Uploading stub...\n"
                             "Running stub...\n"
                             "Stub running...\n"
                             "Changing baud rate to 460800\n"
                             "Changed.\n"
                             "Configuring flash size...\n"
                             "Flash will be erased from 0x00000000 to 0x00005fff...\n"
                             "Flash will be erased from 0x00008000 to 0x00008fff...\n"
                             "Flash will be erased from 0x0000d000 to 0x0000efff...\n"
                             "Flash will be erased from 0x00010000 to 0x000dffff...\n"
                             "Flash params set to 0x022f\n"
                             "SHA digest in image updated\n";
const std::string kEspSmallImages =
    "Compressed 21024 bytes to 13350...\n"
    "Writing at 0x00000000... (100 %)\n"
    "Wrote 21024 bytes (13350 compressed) at 0x00000000 in 0.5 seconds (effective 335.9 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 3072 bytes to 103...\n"
    "Writing at 0x00008000... (100 %)\n"
    "Wrote 3072 bytes (103 compressed) at 0x00008000 in 0.1 seconds (effective 400.2 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 8192 bytes to 31...\n"
    "Writing at 0x0000d000... (100 %)\n"
    "Wrote 8192 bytes (31 compressed) at 0x0000d000 in 0.1 seconds (effective 612.3 kbit/s)...\n"
    "Hash of data verified.\n";
const std::string kEspAppFirstHalf = "Compressed 823456 bytes to 512345...\n"
                                     "Writing at 0x00010000... (3 %)\n"
                                     "Writing at 0x00074000... (50 %)\n";
const std::string kEspAppSecondHalf = "Writing at 0x000d2000... (97 %)\n"
                                      "Writing at 0x000d5000... (100 %)\n";
const std::string kEspAppWritten =
    "Wrote 823456 bytes (512345 compressed) at 0x00010000 in 11.8 seconds (effective 558.3 kbit/s)...\n"
    "Hash of data verified.\n";
const std::string kEspLeaving = "\nLeaving...\nHard resetting via RTS pin...\n";
const std::string kEspStopped = "\nA fatal error occurred: The chip stopped responding.\n";

const std::string kEspWholeWrite =
    kEspHead + kEspSmallImages + kEspAppFirstHalf + kEspAppSecondHalf + kEspAppWritten + kEspLeaving;

// The same write by esptool 5.x into a pipe (NO_COLOR=1, TERM=dumb): bars with one decimal, no "Leaving...".
const std::string kEsp5Head = "esptool v5.3.1\n"
                              "Connecting...\n"
                              "Connected to ESP32-S3 on /dev/ttyACM0:\n"
                              "Chip type:          ESP32-S3 (QFN56) (revision v0.2)\n"
                              "Features:           WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
                              "Crystal frequency:  40MHz\n"
                              "USB mode:           USB-Serial/JTAG\n"
                              "MAC:                34:85:18:00:00:01\n\n"
                              "Stub flasher running.\n\n"
                              "Changing baud rate to 460800...\n"
                              "Changed.\n"
                              "Configuring flash size...\n"
                              "Flash will be erased from 0x00000000 to 0x00005fff...\n"
                              "Flash will be erased from 0x00008000 to 0x00008fff...\n"
                              "Flash will be erased from 0x0000d000 to 0x0000efff...\n"
                              "Flash will be erased from 0x00010000 to 0x000dffff...\n"
                              "Flash params set to 0x022f\n";
const std::string kEsp5SmallImages =
    "Compressed 21024 bytes to 13350...\n"
    "Writing at 0x00000000 [==============================] 100.0% 13350/13350 bytes... \n"
    "Wrote 21024 bytes (13350 compressed) at 0x00000000 in 0.5 seconds (335.9 kbit/s).\n"
    "Hash of data verified.\n"
    "Compressed 3072 bytes to 103...\n"
    "Writing at 0x00008000 [==============================] 100.0% 103/103 bytes... \n"
    "Wrote 3072 bytes (103 compressed) at 0x00008000 in 0.1 seconds (400.2 kbit/s).\n"
    "Hash of data verified.\n"
    "Compressed 8192 bytes to 31...\n"
    "Writing at 0x0000d000 [==============================] 100.0% 31/31 bytes... \n"
    "Wrote 8192 bytes (31 compressed) at 0x0000d000 in 0.1 seconds (612.3 kbit/s).\n"
    "Hash of data verified.\n";
const std::string kEsp5AppBars =
    "Compressed 823456 bytes to 512345...\n"
    "Writing at 0x00010000 [>                             ]   0.0% 0/512345 bytes... \n"
    "Writing at 0x00010000 [=====>                        ]  16.8% 86016/512345 bytes... \n"
    "Writing at 0x00010000 [=========================>    ]  84.8% 434176/512345 bytes... \n"
    "Writing at 0x00010000 [==============================] 100.0% 512345/512345 bytes... \n";
const std::string kEsp5AppWritten =
    "Wrote 823456 bytes (512345 compressed) at 0x00010000 in 11.8 seconds (558.3 kbit/s).\n"
    "Hash of data verified.\n";
const std::string kEsp5End = "\nHard resetting via RTS pin...\n";
const std::string kEsp5WholeWrite = kEsp5Head + kEsp5SmallImages + kEsp5AppBars + kEsp5AppWritten + kEsp5End;

// The application image's part of it as esptool 5.x writes it for a terminal (started from a desktop session's
// TERM=xterm-256color without NO_COLOR): bars redrawn in place, colours, the finished stage's lines erased.
const std::string kEsp5AppOnTerminal =
    "\033[1mCompressed 823456 bytes to 512345...\033[0m\n"
    "\r\033[KWriting at 0x00010000 [>                             ]   0.0% 0/512345 bytes... "
    "\r\033[KWriting at 0x00010000 [=====>                        ]  16.8% 86016/512345 bytes... "
    "\r\033[KWriting at 0x00010000 [=========================>    ]  84.8% 434176/512345 bytes... "
    "\r\033[KWriting at 0x00010000 [==============================] 100.0% 512345/512345 bytes... "
    "\r\033[K\033[1A\033[2K\033[32mWrote 823456 bytes (512345 compressed) at 0x00010000 in 11.8 seconds (558.3 "
    "kbit/s).\033[0m\n\033[32mHash of data verified.\033[0m\n"
    "\n\033]0;esptool\007Hard resetting via RTS pin...\n";

// dfu-util 0.11 with mass-erase: the Erase bar jumps from 0 to 100 %, then the Download bar runs.
const std::string kDfuHead = "dfu-util 0.11\n\n"
                             "dfu-util: Warning: Invalid DFU suffix signature\n"
                             "Opening DFU capable USB device...\n"
                             "Device ID 2bd9:0504\n"
                             "DfuSe interface name: \"External Flash  \"\n"
                             "Performing mass erase, this can take a moment\n"
                             "Downloading element to address = 0x90000000, size = 12345\n";
const std::string kDfuErase = "\rErase   \t[                         ]   0%            0 bytes"
                              "\rErase   \t[=========================] 100%        12345 bytes\nErase    done.\n";
const std::string kDfuDownloadStart = "\rDownload\t[                         ]   0%            0 bytes"
                                      "\rDownload\t[===========              ]  44%         5555 bytes";
const std::string kDfuDownloadEnd = "\rDownload\t[=========================] 100%        12345 bytes\nDownload done.\n"
                                    "File downloaded successfully\n"
                                    "Submitting leave request...\n"
                                    "Transitioning to dfuMANIFEST state\n";

/** The text as a program writes it: one piece per line, a bar redrawn after a carriage return its own piece. */
std::vector<std::string> asPrinted (const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text)
    {
        if (c == '\r' && ! piece.empty())
        {
            pieces.push_back (piece);
            piece.clear();
        }
        piece += c;
        if (c == '\n')
        {
            pieces.push_back (piece);
            piece.clear();
        }
    }
    if (! piece.empty())
        pieces.push_back (piece);
    return pieces;
}

/** The text in pieces of the given length, cut wherever that falls: inside numbers and escape sequences too. */
std::vector<std::string> inPiecesOf (const std::string& text, std::size_t length)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += length)
        pieces.push_back (text.substr (at, length));
    return pieces;
}

std::vector<std::string> operator+ (std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert (first.end(), second.begin(), second.end());
    return first;
}

enum class Tool
{
    espFourImages,
    espOneImage,
    dfu,
};

std::unique_ptr<ToolProgress> makeProgress (Tool tool)
{
    switch (tool)
    {
        case Tool::espFourImages:
            return std::make_unique<esp::WriteProgress> (std::vector<esp::WriteProgress::Image>{
                {0x0, 21024}, {0x8000, 3072}, {0xd000, 8192}, {0x10000, 823456}});
        case Tool::espOneImage:
            return std::make_unique<esp::WriteProgress> (std::vector<esp::WriteProgress::Image>{{0x10000, 823456}});
        case Tool::dfu: break;
    }
    return std::make_unique<dfu::DownloadProgress>();
}

/** The figures the page is given while the pieces arrive: each rise, in order. */
std::vector<int> shownWhileFed (ToolProgress& progress, const std::vector<std::string>& pieces)
{
    std::vector<int> shown;
    for (const auto& piece : pieces)
        if (const auto figure = progress.feed (piece))
            shown.push_back (*figure);
    return shown;
}

TEST (ToolProgress, OneRisingFigureThatCountsWhatIsWritten)
{
    struct Case
    {
        const char* what;
        Tool tool;
        std::vector<std::string> pieces;
        std::vector<int> shown;
    };
    // An image counts once its "Wrote" line and hash check are there; a bar line counts the image's previous line,
    // since its own block is sent after it is printed; 100 waits for the end of the write.
    const Case cases[] = {
        {"one image",
         Tool::espOneImage,
         asPrinted (kEspHead + kEspAppFirstHalf + kEspAppSecondHalf + kEspAppWritten + kEspLeaving),
         {3, 50, 97, 99, 100}},
        // Each small image is a sliver of the whole, not 100.
        {"four images of very different sizes",
         Tool::espFourImages,
         asPrinted (kEspWholeWrite),
         {2, 3, 6, 51, 97, 99, 100}},
        {"the whole write in one piece", Tool::espFourImages, {kEspWholeWrite}, {100}},
        {"cut inside numbers, addresses and the last lines",
         Tool::espFourImages,
         {kEspHead + "Compressed 21024 bytes to 13350...\nWriting at 0x00000000... (1",
          "00 %)\nWrote 21024 bytes (13350 compressed) at 0x000",
          "00000 in 0.5 seconds (effective 335.9 kbit/s)...\nHash of data ver",
          "ified.\nCompressed 3072 bytes to 103...\nWriting at 0x00008000... (100 %)\n"
          "Wrote 3072 bytes (103 compressed) at 0x00008000 in 0.1 seconds (effective 400.2 kbit/s)...\n"
          "Hash of data verified.\nCompressed 8192 bytes to 31...\nWriting at 0x0000d000... (100 %)\n"
          "Wrote 8192 bytes (31 compressed) at 0x0000d000 in 0.1 seconds (effective 612.3 kbit/s)...\n"
          "Hash of data verified.\nCompressed 823456 bytes to 512345...\nWriting at 0x0001",
          "0000... (3 %)\nWriting at 0x00074000... (5",
          "0 %)\nWriting at 0x000d2000... (97 %)\nWriting at 0x000d5000... (100 %)", "\n" + kEspAppWritten + "\nLeav",
          "ing...\nHard resetting via RTS pin...\n"},
         {3, 51, 99, 100}},
        // The chip stops answering while the block of "(50 %)" is sent: only the blocks before it are written.
        {"failure half-way through the last image",
         Tool::espFourImages,
         asPrinted (kEspHead + kEspSmallImages + kEspAppFirstHalf + kEspStopped),
         {2, 3, 6}},
        // "(100 %)" comes before the last block is sent: the image was not written, and the page must not say so.
        {"failure after the last image's (100 %)",
         Tool::espFourImages,
         asPrinted (kEspHead + kEspSmallImages + kEspAppFirstHalf + kEspAppSecondHalf + kEspStopped),
         {2, 3, 6, 51, 97}},
        // Every image written and checked, but the run ends before the tool says the write is over.
        {"written but not ended",
         Tool::espFourImages,
         asPrinted (kEspWholeWrite.substr (0, kEspWholeWrite.find ("\nLeaving"))),
         {2, 3, 6, 51, 97, 99}},
        // 5.x: bars with one decimal ("84.8%" is not 8 %), and the reset ends the write.
        {"esptool 5.x", Tool::espFourImages, asPrinted (kEsp5WholeWrite), {2, 3, 19, 85, 99, 100}},
        {"esptool 5.x fails after its 100.0% bar",
         Tool::espFourImages,
         asPrinted (kEsp5Head + kEsp5SmallImages + kEsp5AppBars +
                    "\nA fatal error occurred: The chip stopped "
                    "responding.\n"),
         {2, 3, 19, 85}},
        // The terminal form all the same: escape sequences split between pieces, bars ended only by the next one.
        {"esptool 5.x writing for a terminal",
         Tool::espFourImages,
         asPrinted (kEsp5Head + kEsp5SmallImages) + inPiecesOf (kEsp5AppOnTerminal, 7),
         {2, 3, 19, 85, 99, 100}},
        // The Erase bar's 100 % is no download figure.
        {"erase, then download",
         Tool::dfu,
         asPrinted (kDfuHead + kDfuErase + kDfuDownloadStart + kDfuDownloadEnd),
         {44, 100}},
        {"bars cut inside their numbers",
         Tool::dfu,
         {kDfuHead + "\rErase   \t[                         ]   0%            0 bytes"
                     "\rErase   \t[=========================] 10",
          "0%        12345 bytes\nErase    done.\n\rDownload\t[                         ]   0%            0 bytes"
          "\rDownload\t[===========              ]  4",
          "4%         5555 bytes\rDownload\t[=========================] 10",
          "0%        12345 bytes\nDownload done.\nFile downloaded successfully\n"},
         {44, 100}},
        // dfu-util's error lands on the line of the unfinished bar.
        {"download fails half-way",
         Tool::dfu,
         asPrinted (kDfuHead + kDfuErase + kDfuDownloadStart + "dfu-util: Error during download\n"),
         {44}},
    };
    for (const auto& c : cases)
    {
        const auto progress = makeProgress (c.tool);
        EXPECT_EQ (progress->figure(), 0) << c.what;
        EXPECT_EQ (shownWhileFed (*progress, c.pieces), c.shown) << c.what;
    }
}

TEST (ToolProgress, ASecondRunHoldsTheFigureUntilItGetsFurther)
{
    esp::WriteProgress progress ({{0x0, 21024}, {0x8000, 3072}, {0xd000, 8192}, {0x10000, 823456}});
    EXPECT_EQ (shownWhileFed (progress, asPrinted (kEspHead + kEspSmallImages + kEspAppFirstHalf)),
               (std::vector<int>{2, 3, 6}));

    // The first run is killed in the middle of a line, which does not run on into the second run's output; the
    // second run writes every image again, and its own account decides.
    EXPECT_FALSE (progress.feed ("Writing at 0x00080000... (5"));
    progress.startRun();
    EXPECT_EQ (shownWhileFed (progress, asPrinted ("9 %)\n" + kEspWholeWrite)), (std::vector<int>{51, 97, 99, 100}));
}

TEST (ToolProgress, ARunIsCompleteOnlyWithEveryImageCheckedAndTheWriteEnded)
{
    struct Case
    {
        const char* what;
        std::string output;
        bool complete;
    };
    const std::string smallImagesWithoutBoot = kEsp5SmallImages.substr (kEsp5SmallImages.find ("Compressed 3072"));
    const Case cases[] = {
        {"4.x", kEspWholeWrite, true},
        {"5.x", kEsp5WholeWrite, true},
        {"5.x for a terminal", kEsp5Head + kEsp5SmallImages + kEsp5AppOnTerminal, true},
        {"no output", "", false},
        {"the reset of a probe", kEsp5Head + "MAC:                34:85:18:00:00:01\n" + kEsp5End, false},
        {"an image missing", kEsp5Head + smallImagesWithoutBoot + kEsp5AppBars + kEsp5AppWritten + kEsp5End, false},
        {"the last hash check missing",
         kEsp5Head + kEsp5SmallImages + kEsp5AppBars + kEsp5AppWritten.substr (0, kEsp5AppWritten.find ("Hash")) +
             kEsp5End,
         false},
        {"a hash check without its Wrote line",
         kEsp5Head + kEsp5SmallImages + kEsp5AppBars + "Hash of data verified.\n" + kEsp5End, false},
        {"the reset before the last image", kEsp5Head + kEsp5SmallImages + kEsp5End + kEsp5AppBars + kEsp5AppWritten,
         false},
        {"not ended", kEsp5Head + kEsp5SmallImages + kEsp5AppBars + kEsp5AppWritten, false},
    };
    for (const auto& c : cases)
    {
        esp::WriteProgress progress ({{0x0, 21024}, {0x8000, 3072}, {0xd000, 8192}, {0x10000, 823456}});
        progress.feed (c.output);
        EXPECT_EQ (progress.runComplete(), c.complete) << c.what;
        // A new run has written nothing yet.
        progress.startRun();
        EXPECT_FALSE (progress.runComplete()) << c.what;
    }
}

} // namespace
