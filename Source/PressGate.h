#pragma once

#include <cstdint>
#include <optional>

/**
 * One press, one step: decides whether a press of the shown page's button acts. A page's button acts once; a
 * mouse press that began on an earlier page does not act on this one, nor does the second click of a double click
 * whose first click brought this page up. Any other press, after the page was shown, acts. Message thread only;
 * times are milliseconds of one clock.
 */
class PressGate
{
public:
    /** A new page is on screen. */
    void pageShown (std::int64_t atMs);

    /** The mouse went down on a page's button: the count of a multiple click (1, 2, ...) and when. */
    void mouseDown (int clicks, std::int64_t atMs);

    /** The mouse went up; called after the button has handled the click. */
    void mouseUp();

    /** Whether the press now under way acts on the shown page; when it does, the page's button is spent. */
    bool accept (int doubleClickMs);

private:
    struct Down
    {
        int page;
        int clicks;
        std::int64_t atMs;
    };

    int page = 0;
    int spentPage = -1;
    std::int64_t shownAtMs = 0;
    std::optional<Down> down;
};
