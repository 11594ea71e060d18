#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wrapper/ToolProgress.h"

namespace
{

// esptool 4.x writing four images of very different sizes (21024, 3072, 8192 and 823456 bytes) into a pipe.
const std::string kEspHead = "esptool.py v4.8.1\n"
                             "Serial port /dev/ttyACM0\n"
                             "Connecting....\n"
                             "Chip is ESP32-S3 (QFN56) (revision v0.2)\n"
                             "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\n"
                             "Crystal is 40MHz\n"
                             "MAC: 64:e8:33:64:c7:a8\n"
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

TEST (ToolProgress, OneRisingFigureFromRecordedOutput)
{
    struct Case
    {
        const char* what;
        Tool tool;
        std::vector<std::string> pieces;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"one image",
         Tool::espOneImage,
         asPrinted (kEspHead + kEspAppFirstHalf + kEspAppSecondHalf + kEspAppWritten + kEspLeaving),
         {3, 50, 97, 99, 100}},
        // Each small image's "(100 %)" is a sliver of the whole, not 100.
        {"four images of very different sizes",
         Tool::espFourImages,
         asPrinted (kEspWholeWrite),
         {2, 3, 6, 51, 97, 99, 100}},
        {"the whole write in one piece", Tool::espFourImages, {kEspWholeWrite}, {100}},
        {"cut inside numbers, addresses and the last lines",
         Tool::espFourImages,
         {kEspHead + "Compressed 21024 bytes to 13350...\nWriting at 0x00000000... (1",
          "00 %)\nWrote 21024 bytes (13350 compressed) at 0x000",
          "00000 in 0.5 seconds (effective 335.9 kbit/s)...\nHash of data verified.\n"
          "Compressed 3072 bytes to 103...\nWriting at 0x00008000... (100 %)\n"
          "Wrote 3072 bytes (103 compressed) at 0x00008000 in 0.1 seconds (effective 400.2 kbit/s)...\n"
          "Hash of data verified.\nCompressed 8192 bytes to 31...\nWriting at 0x0000d000... (100 %)\n"
          "Wrote 8192 bytes (31 compressed) at 0x0000d000 in 0.1 seconds (effective 612.3 kbit/s)...\n"
          "Hash of data verified.\nCompressed 823456 bytes to 512345...\nWriting at 0x0001",
          "0000... (3 %)\nWriting at 0x00074000... (5",
          "0 %)\nWriting at 0x000d2000... (97 %)\nWriting at 0x000d5000... (100 %)", "\n" + kEspAppWritten + "\nLeav",
          "ing...\nHard resetting via RTS pin...\n"},
         {2, 3, 6, 99, 100}},
        {"failure half-way through the last image",
         Tool::espFourImages,
         asPrinted (kEspHead + kEspSmallImages + kEspAppFirstHalf + kEspStopped),
         {2, 3, 6, 51}},
        // "(100 %)" comes before the last block is sent: the write can still fail.
        {"failure after the last image's (100 %)",
         Tool::espFourImages,
         asPrinted (kEspHead + kEspSmallImages + kEspAppFirstHalf + kEspAppSecondHalf + kEspStopped),
         {2, 3, 6, 51, 97, 99}},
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
               (std::vector<int>{2, 3, 6, 51}));

    // The first run is killed in the middle of a line, which does not run on into the second run's output; the
    // second run starts from the first image again.
    EXPECT_FALSE (progress.feed ("Writing at 0x00080000... (5"));
    progress.startRun();
    EXPECT_EQ (shownWhileFed (progress, asPrinted ("9 %)\n" + kEspWholeWrite)), (std::vector<int>{97, 99, 100}));
}

} // namespace
