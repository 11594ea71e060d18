#pragma once

#include <optional>

/**
 * One press, one step: decides whether a press of the shown page's button acts. A page's button acts once; a
 * mouse press that began on an earlier page does not act on this one, nor does any further click of a double
 * (or triple) click whose first click was on an earlier page. Any other press, after the page was shown, acts.
 * Message thread only.
 */
class PressGate
{
public:
    /** A new page is on screen. */
    void pageShown();

    /** The mouse went down on a page's button; clicks is the count of a multiple click (1, 2, ...). */
    void mouseDown (int clicks);

    /** The mouse went up; called after the button has handled the click. */
    void mouseUp();

    /** Whether the press now under way acts on the shown page; when it does, the page's button is spent. */
    bool accept();

private:
    struct Down
    {
        int page;
        bool carriedOver; // a further click of a multiple click that began on an earlier page
    };

    int page = 0;
    int spentPage = -1;
    int sequenceStartPage = -1; // the page of the first click of the latest multiple click
    std::optional<Down> down;
};
