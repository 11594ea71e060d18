/*
 * Turns percentages into the text to write, remembering the last figure to suppress repeats and
 * whether a terminal line still needs its line feed.
 */
#include "cli/ProgressLine.h"

#include <algorithm>

namespace cli
{

std::string ProgressLine::update (int percent)
{
    percent = std::clamp (percent, 0, 100);
    if (shown == percent)
        return {};
    shown = percent;

    std::string figure = std::to_string (percent) + "%";
    // Padded to the width of "100%", so that each redraw covers the one before.
    figure.insert (0, 4 - figure.size(), ' ');
    if (! onTerminal)
        return figure + "\n";

    // Rounded down: at width 30, 99 percent fills 29 and only 100 fills all.
    const int filled = percent * width / 100;
    lineOpen = true;
    return "\r" + figure + " [" + std::string (static_cast<std::size_t> (filled), '#') +
           std::string (static_cast<std::size_t> (width - filled), '-') + "]";
}

std::string ProgressLine::finish()
{
    shown.reset();
    if (! lineOpen)
        return {};
    lineOpen = false;
    return "\n";
}

} // namespace cli
