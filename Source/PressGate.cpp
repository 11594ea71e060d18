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

bool PressGate::keyDown (int key, std::uint32_t timeMs)
{
    if (! heldKeys.insert (key).second)
        return false; // auto-repeat of a held key, also one held since an earlier page
    // Unsigned difference: right across the counter's wrap.
    const bool continuesSequence = lastKeyPress && timeMs - *lastKeyPress < doublePressInterval;
    if (! continuesSequence)
        keySequenceStartPage = page;
    lastKeyPress = timeMs;
    return keySequenceStartPage == page;
}

void PressGate::keyUp (int key)
{
    heldKeys.erase (key);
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
