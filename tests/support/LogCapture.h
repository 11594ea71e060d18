#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "orn/log/Log.h"

namespace testing_support
{

/** A sink that keeps every line it is given. */
class CapturingSink final : public orn::log::Sink
{
public:
    explicit CapturingSink (orn::log::Level threshold = orn::log::Debug) : Sink (threshold) {}

    void process (const orn::log::LogMeta* meta, std::string_view text) const override
    {
        const std::scoped_lock lock (mutex);
        lines.push_back (meta != nullptr ? orn::log::detail::formatLine (*meta, text) : std::string (text));
    }

    std::vector<std::string> snapshot() const
    {
        const std::scoped_lock lock (mutex);
        return lines;
    }

    /** The lines at a level, without their headers. */
    std::vector<std::string> messages (orn::log::Level level) const;

private:
    mutable std::mutex mutex;
    mutable std::vector<std::string> lines;
};

/** Puts a capturing sink in place of the default registry for one test, and restores it after. */
class ScopedLogCapture
{
public:
    explicit ScopedLogCapture (orn::log::Level threshold = orn::log::Debug);
    ~ScopedLogCapture();

    ScopedLogCapture (const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator= (const ScopedLogCapture&) = delete;

    const CapturingSink& sink() const { return *capture; }
    std::vector<std::string> messages (orn::log::Level level) const { return capture->messages (level); }

    /** The first and the last line at a level, or a text that says there is none: a line that did not come
        fails the test's comparison with that text, where front() or back() of no lines would end the test
        program. */
    std::string first (orn::log::Level level) const { return lineAt (level, true); }
    std::string last (orn::log::Level level) const { return lineAt (level, false); }

private:
    std::string lineAt (orn::log::Level level, bool first) const;

    std::shared_ptr<CapturingSink> capture;
    orn::log::Sinks saved;
};

} // namespace testing_support
