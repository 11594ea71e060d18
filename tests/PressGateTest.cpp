#include <gtest/gtest.h>

#include <vector>

#include "PressGate.h"

namespace
{

// What happens to one page button, in order, and whether each press acts.
struct Step
{
    enum Kind
    {
        Show,  // a new page is shown
        Down,  // the mouse goes down on the button, with the click count the window system gives it
        Press, // the button fires (on release, or from the keyboard when no mouse is down)
        Up,    // the mouse goes up
    } kind;
    int clicks = 1;
    bool acts = false;
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

TEST (PressGate, OnePressOneStep)
{
    using K = Step::Kind;
    const Step show{K::Show}, up{K::Up}, acts{K::Press, 0, true}, ignored{K::Press, 0, false};
    const Step single{K::Down, 1}, second{K::Down, 2}, third{K::Down, 3};
    const std::vector<Case> cases{
        {"a single click acts", {show, single, acts, up}},
        {"a second press on the same page does not", {show, single, acts, up, single, ignored, up}},
        {"a double click: the first acts, the second lands on the next page and does not",
         {show, single, acts, up, show, second, ignored, up}},
        {"a triple click acts once", {show, single, acts, up, show, second, ignored, up, third, ignored, up}},
        {"a double click whose second release comes before the next page: once",
         {show, single, acts, up, second, show, ignored, up}},
        {"pressed on one page, released on the next: not a press of the next", {show, single, show, ignored, up}},
        {"a click after the page appeared acts, however soon", {show, single, acts, up, show, single, acts, up}},
        {"a double click begun on the page acts once",
         {show, single, up, second, acts, up}}, // the first click's release did not fire (pointer moved off)
        {"the next page's own double click acts", {show, single, acts, up, show, single, acts, up, show}},
        {"a keyboard press acts once per page", {show, acts, ignored, show, acts}},
        {"a keyboard press after a mouse press on the page before acts", {show, single, acts, up, show, acts}},
    };

    for (const auto& c : cases)
    {
        PressGate gate;
        int index = 0;
        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case K::Show: gate.pageShown(); break;
                case K::Down: gate.mouseDown (step.clicks); break;
                case K::Up: gate.mouseUp(); break;
                case K::Press: EXPECT_EQ (gate.accept(), step.acts) << c.name << ", step " << index;
            }
            ++index;
        }
    }
}

constexpr int kReturn = 13, kSpace = 32;

// Keys: the press acts when the key goes down (keyDown, then accept, as the page's key handling asks).
TEST (PressGate, OneKeyPressOneStep)
{
    struct KeyStep
    {
        enum Kind
        {
            Show,    // a new page is shown
            Down,    // the key goes down (or repeats while held) at the time
            Release, // the key goes up
        } kind;
        int key = kReturn;
        std::uint32_t ms = 0;
        bool acts = false;
    };
    using K = KeyStep::Kind;
    const KeyStep show{K::Show}, release{K::Release}, releaseSpace{K::Release, kSpace};
    const auto press = [] (std::uint32_t ms, bool acts, int key = kReturn) { return KeyStep{K::Down, key, ms, acts}; };

    const std::vector<std::pair<const char*, std::vector<KeyStep>>> cases{
        {"a press acts", {show, press (0, true), release}},
        {"a second press on the same page does not", {show, press (0, true), release, press (1000, false), release}},
        {"a key held down presses once; its repeats do not act on the next page",
         {show, press (0, true), show, press (500, false), press (530, false), press (560, false), release}},
        {"a key held since an earlier page does not act on a page shown later, even after a pause",
         {show, press (0, true), show, show, press (5000, false), release}},
        {"a quick double press: the second lands on the next page and does not act",
         {show, press (0, true), release, show, press (150, false), release}},
        {"a quick triple press acts once",
         {show, press (0, true), release, show, press (150, false), release, press (300, false), release}},
        {"Return then Space at once are one double press",
         {show, press (0, true), release, show, press (100, false, kSpace), releaseSpace}},
        {"a press after the page appeared acts, once the double-press time has passed",
         {show, press (0, true), release, show, press (400, true), release}},
        {"a quick double press on one page acts once and the next page's own press acts",
         {show, press (0, true), release, press (100, false), release, show, press (1000, true), release}},
        {"pressing across the millisecond counter's wrap is still a double press",
         {show, press (0xFFFFFF00u, true), release, show, press (0x40, false), release}},
    };

    for (const auto& [name, steps] : cases)
    {
        PressGate gate (400);
        int index = 0;
        for (const auto& step : steps)
        {
            switch (step.kind)
            {
                case K::Show: gate.pageShown(); break;
                case K::Release: gate.keyUp (step.key); break;
                case K::Down:
                    const bool acts = gate.keyDown (step.key, step.ms) && gate.accept();
                    EXPECT_EQ (acts, step.acts) << name << ", step " << index;
            }
            ++index;
        }
    }
}

} // namespace
