/*
 * Turns a statement's metadata and message into a line and hands the message to the sinks that
 * want it. dispatch works on a snapshot of the registry, so no registry lock is held while sinks
 * write. A sink that wants the header calls formatLine, which puts getLogHeader's text in front.
 */
#include "orn/log/Log.h"

#include <iostream>

#include "orn/log/StreamSink.h"

namespace orn::log
{

Sinks Sinks::defaultSinks{std::make_shared<StaticStreamSink<std::cerr>> (Error)};

std::string_view levelName (Level level) noexcept
{
    switch (level)
    {
        case Debug: return "DEBUG";
        case Info: return "INFO";
        case Warn: return "WARN";
        case Error: return "ERROR";
    }
    return "UNKNOWN";
}

Category Category::getDefault()
{
    // Categories compare by the address of their name, so the default one needs a single array
    // that lives as long as the program.
    static const char empty[] = "";
    static const Category category{empty};
    return category;
}

namespace detail
{

std::string getLogHeader (Level level, const Category& category, const SourceLocation& location)
{
    std::string header;
    // Pads the name to five characters, so INFO prints as "[INFO ]" and lines up with "[ERROR]".
    fmt::format_to (std::back_inserter (header), "[{:5}]", levelName (level));

    if (category.name != nullptr && category.name[0] != '\0')
        fmt::format_to (std::back_inserter (header), "<{:^{}}>", category.name, 11);

    if (location.file != nullptr)
    {
        const std::string_view path (location.file);
        const auto separator = path.find_last_of ("/\\");
        const auto base = separator == std::string_view::npos ? path : path.substr (separator + 1);
        fmt::format_to (std::back_inserter (header), "{{{}:{}}}", base, location.line);
    }
    else
    {
        header += "{unknown}";
    }

    header += ' ';
    return header;
}

std::string formatLine (const LogMeta& meta, std::string_view text)
{
    std::string line = getLogHeader (meta.level, meta.category, meta.location);
    fmt::format_to (std::back_inserter (line), "{}", text);
    line += '\n';
    return line;
}

void dispatch (const Sinks& sinks, const LogMeta& meta, std::string_view message)
{
    const auto list = sinks.snapshot();
    for (const auto& sink : *list)
    {
        if (meta.level < sink->level)
            continue;

        // The filter lock covers the lookup alone and is released before process, which may be
        // slow.
        bool muted = false;
        {
            const std::scoped_lock lock (sink->filterMutex);
            muted = sink->mutedCategories.count (meta.category) != 0;
        }
        if (! muted)
            sink->process (&meta, message);
    }
}

} // namespace detail

} // namespace orn::log
