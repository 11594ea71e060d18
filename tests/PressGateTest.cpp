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

} // namespace
