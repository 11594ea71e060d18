#pragma once

// The one figure an update page shows while a flashing program writes, made from the program's output as the
// runner delivers it. Pure: it is fed text and answers figures; the wrappers run the programs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/**
    A program's output cut into lines as it arrives, without terminal control: a line ends at a line feed or a
    carriage return (a bar redrawn in place is one line per drawing), and escape sequences (colours, cursor
    movement, erasing) are left out, also when a piece ends inside one. Of a very long line only the start is kept.
*/
class OutputLines
{
public:
    using OnLine = std::function<void (std::string_view line)>;

    /** Takes the next piece; calls onLine for each line it ends. */
    void feed (std::string_view piece, const OnLine& onLine);

    /** The line being printed, not yet ended. */
    std::string_view unfinished() const noexcept { return line; }

    /** Forgets the unfinished line and any escape sequence under way. */
    void reset();

    /** The lines of a whole text, the last one also when no line break ends it. */
    static std::vector<std::string> split (std::string_view text);

private:
    enum class Escape
    {
        none,
        started,  // after ESC
        control,  // ESC [ ...: ends at a byte from '@' to '~'
        osc,      // ESC ] ...: ends at BEL or ESC backslash
        oscEscape // ESC inside an OSC sequence
    };

    std::string line;
    Escape escape = Escape::none;
};

/**
    A progress figure from 0 to 100 % for one write, which may take several runs of the program: it starts at 0
    and never goes down. The output may be cut into pieces anywhere: where the pieces were cut changes only how
    many figures on the way are reported, never the figure reached.
*/
class ToolProgress
{
public:
    virtual ~ToolProgress() = default;

    /** The figure so far: 0 before the program has reported anything. */
    int figure() const noexcept { return shown; }

    /** The program is started again: the previous run's unfinished line is dropped rather than continued by the new
        output, and what the previous run reported is forgotten. The figure stays. */
    void startRun();

    /** Takes the next piece of output; returns the figure when this piece raised it, nothing otherwise. */
    std::optional<int> feed (std::string_view piece);

protected:
    /** The figure after a line, or nothing when the line changes nothing. finished is false for the line still
        being printed, which is offered again once it is longer and once it has ended. */
    virtual std::optional<int> read (std::string_view line, bool finished) = 0;

    /** The program was started again. */
    virtual void restart() {}

private:
    void take (std::string_view text, bool finished);

    OutputLines lines;
    int shown = 0;
};

namespace esp
{

/**
    The wireless module write, in the output of both esptool generations: 4.x's "Writing at 0x<address>...
    (<n> %)" lines and 5.x's "Writing at 0x<address> [<bar>] <n.n>% <done>/<all> bytes..." bars; the images,
    known by their flash offsets, are weighed by their sizes into one figure.

    The figure counts what is written, never more: esptool prints a block's percentage before it sends the
    block, so a bar line says only that the blocks up to the image's previous line have been sent. An image counts
    as written once its "Wrote ... at 0x<offset>" line is followed by "Hash of data verified."; 100 needs every
    image written and then the end of the write ("Leaving..." or "Hard resetting ..."), so a run that fails after
    the last image's "(100 %)" shows less than 100.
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

    /** Whether the current run has written and verified every image and then ended the write. */
    bool runComplete() const noexcept { return ended; }

private:
    std::optional<int> read (std::string_view line, bool finished) override;
    void restart() override;
    std::optional<std::size_t> imageAt (std::uint64_t address) const;
    std::optional<std::size_t> imageStartingAt (std::uint64_t address) const;
    int current() const;

    std::vector<Image> images;
    std::int64_t total = 0;

    // The current run's account.
    std::vector<bool> verified;
    std::optional<std::size_t> writing;    // the image of the latest bar line
    int announced = 0;                     // its latest bar line's percentage, in tenths
    int sent = 0;                          // the percentage sent for sure, in tenths
    std::optional<std::size_t> awaitsHash; // the image of a "Wrote" line not yet followed by its hash check
    bool ended = false;
};

} // namespace esp

namespace dfu
{

/** The MCU download: the figure of dfu-util's "Download" bar. Its "Erase" bar, which runs from 0 to 100 % before
    the download starts, does not count. */
class DownloadProgress final : public ToolProgress
{
private:
    std::optional<int> read (std::string_view line, bool finished) override;
};

} // namespace dfu
