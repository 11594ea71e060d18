/*
 * Picks captured lines by level and strips their headers, and swaps the default sinks for one
 * scope.
 */
#include "support/LogCapture.h"

namespace testing_support
{

std::vector<std::string> CapturingSink::messages (orn::log::Level wanted) const
{
    // Padded like the header, so Info looks for "[INFO ]".
    const auto prefix = "[" + fmt::format ("{:5}", orn::log::levelName (wanted)) + "]";
    std::vector<std::string> result;
    for (const auto& line : snapshot())
    {
        if (line.rfind (prefix, 0) != 0)
            continue;
        // The first "} " ends the location, so later braces stay in the message: "[INFO ]{T.cpp:2}
        // {0} {}" gives "{0} {}".
        const auto start = line.find ("} ");
        auto message = line.substr (start == std::string::npos ? 0 : start + 2);
        if (! message.empty() && message.back() == '\n')
            message.pop_back();
        result.push_back (message);
    }
    return result;
}

// The old registry is moved into saved before the body replaces it; the destructor moves it back.
ScopedLogCapture::ScopedLogCapture (orn::log::Level threshold)
    : capture (std::make_shared<CapturingSink> (threshold)), saved (std::move (orn::log::Sinks::defaultSinks))
{
    orn::log::Sinks::defaultSinks = orn::log::Sinks (capture);
}

std::string ScopedLogCapture::lineAt (orn::log::Level level, bool wantFirst) const
{
    const auto all = messages (level);
    if (all.empty())
        return "(no " + std::string (orn::log::levelName (level)) + " line was logged)";
    return wantFirst ? all.front() : all.back();
}

ScopedLogCapture::~ScopedLogCapture()
{
    orn::log::Sinks::defaultSinks = std::move (saved);
}

} // namespace testing_support
