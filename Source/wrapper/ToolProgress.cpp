#include "wrapper/ToolProgress.h"

#include <algorithm>

namespace
{

// A progress line is short: of a longer line only the start is kept, which bounds the work per piece.
constexpr std::size_t kLongestLine = 4096;

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

std::string_view trimStart (std::string_view text)
{
    const auto first = text.find_first_not_of (" \t");
    return first == std::string_view::npos ? std::string_view{} : text.substr (first);
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** The percentage written just before the line's first '%' (spaces between allowed), in tenths, when it is 0 to
    100: "(45 %)" gives 450, "84.8%" 848. The first, so that a line still being printed gives the figure it gives
    once it has ended. */
std::optional<int> firstPercentTenths (std::string_view line)
{
    const auto sign = line.find ('%');
    if (sign == std::string_view::npos)
        return std::nullopt;
    auto end = sign;
    while (end > 0 && line[end - 1] == ' ')
        --end;

    // One decimal place at most: "84.8" or "84".
    int tenths = 0;
    auto wholeEnd = end;
    if (end >= 2 && isDigit (line[end - 1]) && line[end - 2] == '.')
    {
        tenths = line[end - 1] - '0';
        wholeEnd = end - 2;
    }
    auto begin = wholeEnd;
    while (begin > 0 && isDigit (line[begin - 1]))
        --begin;
    if (begin == wholeEnd)
        return std::nullopt;
    int value = 0;
    for (auto i = begin; i < wholeEnd; ++i)
        value = std::min (1000, value * 10 + (line[i] - '0'));
    if (value > 100 || (value == 100 && tenths > 0))
        return std::nullopt;
    return value * 10 + tenths;
}

/** The hexadecimal number that follows marker (which ends in "0x") in the line. */
std::optional<std::uint64_t> hexAfter (std::string_view line, std::string_view marker)
{
    const auto at = line.find (marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    int digits = 0;
    for (auto i = at + marker.size(); i < line.size() && digits < 16; ++i, ++digits)
    {
        const char c = line[i];
        int digit = 0;
        if (isDigit (c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint64_t> (digit);
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

void OutputLines::feed (std::string_view piece, const OnLine& onLine)
{
    for (const char c : piece)
    {
        // A line break ends a sequence that was never finished: the line is not swallowed with it.
        if (c == '\n' || c == '\r')
            escape = Escape::none;
        switch (escape)
        {
            case Escape::started: escape = c == '[' ? Escape::control : c == ']' ? Escape::osc : Escape::none; continue;
            case Escape::control:
                if (c >= '@' && c <= '~')
                    escape = Escape::none;
                continue;
            case Escape::osc:
                if (c == kBel)
                    escape = Escape::none;
                else if (c == kEsc)
                    escape = Escape::oscEscape;
                continue;
            case Escape::oscEscape: escape = c == '\\' ? Escape::none : Escape::osc; continue;
            case Escape::none: break;
        }

        if (c == kEsc)
        {
            escape = Escape::started;
        }
        else if (c == '\n' || c == '\r')
        {
            onLine (line);
            line.clear();
        }
        else if (line.size() < kLongestLine)
        {
            line += c;
        }
    }
}

void OutputLines::reset()
{
    line.clear();
    escape = Escape::none;
}

std::vector<std::string> OutputLines::split (std::string_view text)
{
    std::vector<std::string> result;
    OutputLines lines;
    lines.feed (text, [&result] (std::string_view ended) { result.emplace_back (ended); });
    if (! lines.unfinished().empty())
        result.emplace_back (lines.unfinished());
    return result;
}

void ToolProgress::startRun()
{
    lines.reset();
    restart();
}

std::optional<int> ToolProgress::feed (std::string_view piece)
{
    const int before = shown;
    lines.feed (piece, [this] (std::string_view line) { take (line, true); });
    if (! lines.unfinished().empty())
        take (lines.unfinished(), false);

    if (shown > before)
        return shown;
    return std::nullopt;
}

void ToolProgress::take (std::string_view text, bool finished)
{
    if (const auto figure = read (text, finished))
        shown = std::max (shown, std::clamp (*figure, 0, 100));
}

namespace esp
{

WriteProgress::WriteProgress (std::vector<Image> imagesToWrite) : images (std::move (imagesToWrite))
{
    // An empty image has nothing to wait for, but it still takes its turn: it weighs as one byte.
    for (auto& image : images)
        image.size = std::max<std::int64_t> (image.size, 1);
    for (const auto& image : images)
        total += image.size;
    verified.assign (images.size(), false);
}

void WriteProgress::restart()
{
    // A new run writes every image again.
    verified.assign (images.size(), false);
    writing.reset();
    announced = 0;
    sent = 0;
    awaitsHash.reset();
    ended = false;
}

std::optional<int> WriteProgress::read (std::string_view line, bool finished)
{
    // Every line that counts is read once, whole: its figure does not grow while it is printed.
    if (! finished || total <= 0)
        return std::nullopt;
    line = trimStart (line);

    if (line.starts_with ("Writing at 0x"))
    {
        const auto address = hexAfter (line, "Writing at 0x");
        const auto percent = firstPercentTenths (line);
        const auto image = address ? imageAt (*address) : std::nullopt;
        if (! image || ! percent)
            return std::nullopt;
        if (writing != image)
        {
            writing = image;
            announced = 0;
            sent = 0;
        }
        // The block of this line is about to be sent: the previous line's blocks are out.
        if (*percent > announced)
        {
            sent = announced;
            announced = *percent;
        }
        return current();
    }
    if (line.starts_with ("Wrote "))
    {
        const auto offset = hexAfter (line, " at 0x");
        awaitsHash = offset ? imageStartingAt (*offset) : std::nullopt;
        return std::nullopt;
    }
    if (line.starts_with ("Hash of data verified."))
    {
        if (awaitsHash)
            verified[*awaitsHash] = true;
        awaitsHash.reset();
        return current();
    }
    if (line.starts_with ("Leaving...") || line.starts_with ("Hard resetting"))
    {
        if (std::all_of (verified.begin(), verified.end(), [] (bool v) { return v; }))
            ended = true;
        return current();
    }
    return std::nullopt;
}

int WriteProgress::current() const
{
    if (ended)
        return 100;
    std::int64_t written = 0;
    for (std::size_t i = 0; i < images.size(); ++i)
        if (verified[i])
            written += images[i].size;
    // Scaled by 1000 for the tenths of a percent; the image sizes are far below the range where this overflows.
    std::int64_t scaled = written * 1000;
    if (writing && ! verified[*writing])
        scaled += images[*writing].size * sent;
    return std::min (99, static_cast<int> (scaled / 10 / total));
}

std::optional<std::size_t> WriteProgress::imageAt (std::uint64_t address) const
{
    // The image with the highest offset at or below the address: an image's lines name addresses from its
    // offset up to its end.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i].offset <= address && (! found || images[i].offset > images[*found].offset))
            found = i;
    return found;
}

std::optional<std::size_t> WriteProgress::imageStartingAt (std::uint64_t address) const
{
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i].offset == address)
            return i;
    return std::nullopt;
}

} // namespace esp

namespace dfu
{

std::optional<int> DownloadProgress::read (std::string_view line, bool)
{
    line = trimStart (line);
    // The bar is "Download\t[===   ]  44%  5555 bytes"; "Downloading element ..." is no bar.
    if (line.starts_with ("Download\t") || line.starts_with ("Download "))
        if (const auto tenths = firstPercentTenths (line))
            return *tenths / 10;
    return std::nullopt;
}

} // namespace dfu
