#pragma once

#include <optional>
#include <string>

namespace cli
{

/** The progress of a write as text. On a terminal one line is redrawn in place (carriage return, the figure and a
    bar); into a pipe or a file a new line is written only when the whole percent changes, so that a log of the run
    stays short. */
class ProgressLine
{
public:
    explicit ProgressLine (bool terminal, int barWidth = 30) : onTerminal (terminal), width (barWidth) {}

    /** What to write for percent (taken into 0 to 100): empty when the figure shown does not change. */
    std::string update (int percent);

    /** What ends the display before other lines follow: the line feed after a terminal's line, when one is open;
        the next update starts afresh. */
    std::string finish();

private:
    const bool onTerminal;
    const int width;
    std::optional<int> shown;
    bool lineOpen = false;
};

} // namespace cli
