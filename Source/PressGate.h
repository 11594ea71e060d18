#pragma once

#include <cstdint>
#include <optional>
#include <set>

/**
 * One press, one step: decides whether a press of the shown page's button acts. A page's button acts once; a
 * mouse press that began on an earlier page does not act on this one, nor does any further click of a double
 * (or triple) click whose first click was on an earlier page. Any other press, after the page was shown, acts.
 *
 * Keys follow the same rule: a key that is held (auto-repeat) presses once, when it goes down; a key that went
 * down before the page appeared does not act on it; and a quick second (or third) press whose first press was on
 * an earlier page does not act, as the second click of a double click does not. Message thread only.
 */
class PressGate
{
public:
    /** doublePressMs: two presses closer together than this are one double press (the double-click time). */
    explicit PressGate (int doublePressMs = 400) : doublePressInterval (static_cast<std::uint32_t> (doublePressMs)) {}

    /** A new page is on screen. */
    void pageShown();

    /** The mouse went down on a page's button; clicks is the count of a multiple click (1, 2, ...). */
    void mouseDown (int clicks);

    /** The mouse went up; called after the button has handled the click. */
    void mouseUp();

    /** A pressing key went down, or repeats while it is held, at timeMs (a millisecond counter). Whether it is a
        press made on the shown page: a key already held is not, nor is a further press of a quick multiple press
        whose first press was on an earlier page. A press that is one may still find the page's button spent
        (accept). */
    bool keyDown (int key, std::uint32_t timeMs);

    /** The key went up. */
    void keyUp (int key);

    /** Whether the press now under way acts on the shown page; when it does, the page's button is spent. */
    bool accept();

private:
    struct Down
    {
        int page;
        bool carriedOver; // a further click of a multiple click that began on an earlier page
    };

    std::uint32_t doublePressInterval;
    int page = 0;
    int spentPage = -1;
    int sequenceStartPage = -1; // the page of the first click of the latest multiple click
    std::optional<Down> down;

    std::set<int> heldKeys;
    std::optional<std::uint32_t> lastKeyPress; // when the latest key press went down
    int keySequenceStartPage = -1;             // the page of the first press of the latest multiple key press
};
