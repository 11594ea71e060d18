#pragma once

// The one figure an update page shows while a flashing program writes, made from the program's output as the
// runner delivers it. Pure: it is fed text and answers figures; the wrappers run the programs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/**
    A progress figure from 0 to 100 % for one write, which may take several runs of the program: it starts at 0
    and never goes down. The output may be cut into pieces anywhere: the lines (ended by a line feed or a carriage
    return) are read as they grow, and a line gives its figure once the part that decides it is there. Where the
    pieces were cut changes only how many figures on the way are reported, never the figure reached.
*/
class ToolProgress
{
public:
    virtual ~ToolProgress() = default;

    /** The figure so far: 0 before the program has reported anything. */
    int figure() const noexcept { return shown; }

    /** The program is started again: the previous run's unfinished line is dropped rather than continued by the new
        output. The figure stays. */
    void startRun();

    /** Takes the next piece of output; returns the figure when this piece raised it, nothing otherwise. */
    std::optional<int> feed (std::string_view piece);

protected:
    /** The figure a line gives, or nothing when it says nothing about the progress. The line may still be being
        printed. */
    virtual std::optional<int> read (std::string_view text) const = 0;

private:
    void take (std::string_view text);

    std::string line;
    int shown = 0;
};

namespace esp
{

/**
    The wireless module write: esptool counts each image from 0 to 100 % on its "Writing at 0x<address>...
    (<n> %)" lines; the images, written in command-line order and known by their flash offsets, are weighed by
    their sizes into one figure. It reaches 100 only when the write has ended ("Leaving..."): esptool prints an
    image's "(100 %)" before it sends the image's last block, and checks each image after writing it.
*/
class WriteProgress final : public ToolProgress
{
public:
    struct Image
    {
        std::uint64_t offset;
        std::int64_t size;
    };

    /** The images in writing order. */
    explicit WriteProgress (std::vector<Image> images);

private:
    std::optional<int> read (std::string_view text) const override;
    std::optional<std::size_t> imageAt (std::uint64_t address) const;
    int share (std::size_t image, int percent) const;

    std::vector<Image> images;
    std::int64_t total = 0;
};

} // namespace esp

namespace dfu
{

/** The MCU download: the figure of dfu-util's "Download" bar. Its "Erase" bar, which runs from 0 to 100 % before
    the download starts, does not count. */
class DownloadProgress final : public ToolProgress
{
private:
    std::optional<int> read (std::string_view text) const override;
};

} // namespace dfu
