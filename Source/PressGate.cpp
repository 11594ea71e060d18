#include "PressGate.h"

void PressGate::pageShown (std::int64_t atMs)
{
    ++page;
    shownAtMs = atMs;
}

void PressGate::mouseDown (int clicks, std::int64_t atMs)
{
    down = Down{page, clicks, atMs};
}

void PressGate::mouseUp()
{
    down.reset();
}

bool PressGate::accept (int doubleClickMs)
{
    if (spentPage == page)
        return false;
    if (down)
    {
        if (down->page != page)
            return false; // pressed on the page before, released on this one
        if (down->clicks > 1 && down->atMs - shownAtMs < doubleClickMs)
            return false; // the rest of a double click that began on the page before
    }
    spentPage = page;
    return true;
}
