#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PressGate.h"

namespace
{

// A day in the life of one button: what happens, in order, and whether each press acts.
struct Step
{
    enum Kind
    {
        Show,  // a new page is shown at t
        Down,  // the mouse goes down on the button at t with a click count
        Press, // the button fires (on release, or from the keyboard when no mouse is down); expect acts or not
        Up,    // the mouse goes up
    } kind;
    std::int64_t t = 0;
    int clicks = 1;
    bool acts = false;
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

constexpr int kDoubleClickMs = 400;

TEST (PressGate, OnePressOneStep)
{
    using K = Step::Kind;
    const std::vector<Case> cases{
        {"a single click acts", {{K::Show, 0}, {K::Down, 1000, 1}, {K::Press, 0, 0, true}, {K::Up}}},
        {"a second press on the same page does not",
         {{K::Show, 0}, {K::Down, 1000, 1}, {K::Press, 0, 0, true}, {K::Up}, {K::Down, 3000, 1}, {K::Press}, {K::Up}}},
        {"a double click: the first acts, the second lands on the next page and does not",
         {{K::Show, 0},
          {K::Down, 1000, 1},
          {K::Press, 0, 0, true},
          {K::Up},
          {K::Show, 1020},
          {K::Down, 1100, 2},
          {K::Press},
          {K::Up}}},
        {"a double click whose second release comes before the next page: once",
         {{K::Show, 0},
          {K::Down, 1000, 1},
          {K::Press, 0, 0, true},
          {K::Up},
          {K::Down, 1100, 2},
          {K::Show, 1120},
          {K::Press},
          {K::Up}}},
        {"pressed on one page, released on the next: not a press of the next",
         {{K::Show, 0}, {K::Down, 1000, 1}, {K::Show, 1200}, {K::Press}, {K::Up}}},
        {"a deliberate click just after the page appeared acts",
         {{K::Show, 0},
          {K::Down, 1000, 1},
          {K::Press, 0, 0, true},
          {K::Up},
          {K::Show, 1020},
          {K::Down, 1050, 1},
          {K::Press, 0, 0, true},
          {K::Up}}},
        {"a double click on a page shown long before acts once",
         {{K::Show, 0}, {K::Down, 5000, 2}, {K::Press, 0, 0, true}, {K::Up}}},
        {"the next page's own double click, begun after it was shown for a while, acts",
         {{K::Show, 0},
          {K::Down, 1000, 1},
          {K::Press, 0, 0, true},
          {K::Up},
          {K::Show, 1020},
          {K::Down, 2000, 1},
          {K::Up},
          {K::Down, 2100, 2},
          {K::Press, 0, 0, true},
          {K::Up}}},
        {"a keyboard press acts once per page",
         {{K::Show, 0}, {K::Press, 0, 0, true}, {K::Press}, {K::Show, 100}, {K::Press, 0, 0, true}}},
    };

    for (const auto& c : cases)
    {
        PressGate gate;
        int index = 0;
        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case K::Show: gate.pageShown (step.t); break;
                case K::Down: gate.mouseDown (step.clicks, step.t); break;
                case K::Up: gate.mouseUp(); break;
                case K::Press: EXPECT_EQ (gate.accept (kDoubleClickMs), step.acts) << c.name << ", step " << index;
            }
            ++index;
        }
    }
}

} // namespace
