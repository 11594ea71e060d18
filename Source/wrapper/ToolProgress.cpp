#include "wrapper/ToolProgress.h"

#include <algorithm>

namespace
{

// A progress line is short: of a longer line only the start is kept, which bounds the work per piece.
constexpr std::size_t kLongestLine = 4096;

std::string_view trimStart (std::string_view text)
{
    const auto first = text.find_first_not_of (" \t");
    return first == std::string_view::npos ? std::string_view{} : text.substr (first);
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** The number written just before the line's first '%' (spaces between allowed), when it is 0 to 100. The first,
    so that a line still being printed gives the figure it gives once it has ended. */
std::optional<int> firstPercent (std::string_view line)
{
    const auto sign = line.find ('%');
    if (sign == std::string_view::npos)
        return std::nullopt;
    auto end = sign;
    while (end > 0 && line[end - 1] == ' ')
        --end;
    auto begin = end;
    while (begin > 0 && isDigit (line[begin - 1]))
        --begin;
    if (begin == end)
        return std::nullopt;
    int value = 0;
    for (auto i = begin; i < end; ++i)
        value = std::min (1000, value * 10 + (line[i] - '0'));
    if (value > 100)
        return std::nullopt;
    return value;
}

/** The hexadecimal number that follows marker (which ends in "0x") at the start of the line. */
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

void ToolProgress::startRun()
{
    line.clear();
}

std::optional<int> ToolProgress::feed (std::string_view piece)
{
    const int before = shown;
    for (const char c : piece)
    {
        if (c == '\n' || c == '\r')
        {
            take (line);
            line.clear();
        }
        else if (line.size() < kLongestLine)
        {
            line += c;
        }
    }
    if (! line.empty())
        take (line);

    if (shown > before)
        return shown;
    return std::nullopt;
}

void ToolProgress::take (std::string_view text)
{
    if (const auto figure = read (text))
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
}

std::optional<int> WriteProgress::read (std::string_view text) const
{
    text = trimStart (text);
    if (text.starts_with ("Leaving..."))
        return 100;
    if (! text.starts_with ("Writing at 0x"))
        return std::nullopt;
    const auto address = hexAfter (text, "Writing at 0x");
    const auto percent = firstPercent (text);
    const auto image = address ? imageAt (*address) : std::nullopt;
    if (! image || ! percent)
        return std::nullopt;
    return std::min (99, share (*image, *percent));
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

int WriteProgress::share (std::size_t image, int percent) const
{
    // The images before this one are written: the tool takes them in command-line order.
    std::int64_t written = 0;
    for (std::size_t i = 0; i < image; ++i)
        written += images[i].size;
    return static_cast<int> ((written * 100 + images[image].size * percent) / total);
}

} // namespace esp

namespace dfu
{

std::optional<int> DownloadProgress::read (std::string_view text) const
{
    text = trimStart (text);
    // The bar is "Download\t[===   ]  44%  5555 bytes"; "Downloading element ..." is no bar.
    if (text.starts_with ("Download\t") || text.starts_with ("Download "))
        return firstPercent (text);
    return std::nullopt;
}

} // namespace dfu
