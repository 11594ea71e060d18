#pragma once

#include <string>

#include "ErrorCode.h"

/** What ends a run on the failure page: the code ("E00n" and its title), the hint above the page's standard
    sentence, the toast shown over the page as it opens, and what "Retry" goes back to. Made by the checks and
    tasks (state/Failures.h), carried to the state by a Failed event. */
struct Failure
{
    /** Where "Retry" goes back to. */
    enum class Retry
    {
        /** No Retry, only Quit: only a reinstall or a newer updater mends it. */
        none,
        /** The connect page: the run starts again from the wireless module half. */
        moduleHalf,
        /** The firmware half's first page. */
        firmwareHalf,
        /** The info page of the write that failed, to write again. */
        sameWrite,
    };

    ErrorCode code;
    /** Empty: the page shows no hint. */
    std::string hint;
    /** Empty: no toast. */
    std::string toast;
    Retry retry = Retry::none;

    friend bool operator== (const Failure&, const Failure&) = default;
};
