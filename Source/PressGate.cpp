#include "PressGate.h"

void PressGate::pageShown()
{
    ++page;
}

void PressGate::mouseDown (int clicks)
{
    if (clicks <= 1)
        sequenceStartPage = page;
    down = Down{page, clicks > 1 && sequenceStartPage != page};
}

void PressGate::mouseUp()
{
    down.reset();
}

bool PressGate::accept()
{
    if (spentPage == page)
        return false;
    if (down && (down->page != page || down->carriedOver))
        return false;
    spentPage = page;
    return true;
}
