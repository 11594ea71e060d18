#pragma once

// orn::log: the in-house logging library. A statement names a level and an fmt format string;
// the message is formatted once and handed with its metadata to every sink of a registry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Paths print as their native text without quotes (fmt's own path formatter quotes them).
template <> struct fmt::formatter<std::filesystem::path> : fmt::formatter<std::string_view>
{
    template <typename FormatContext>
    auto format (const std::filesystem::path& p, FormatContext& ctx) const -> decltype (ctx.out())
    {
        return fmt::formatter<std::string_view>::format (std::string_view (p.native()), ctx);
    }
};

namespace orn::log
{

enum Level : std::int32_t
{
    Debug = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
};

/** The printed name of a level; "UNKNOWN" for values outside the enumeration. */
std::string_view levelName (Level level) noexcept;

/** A category is identified by the address of its name, never by the text. */
struct Category
{
    const char* name;

    static Category getDefault();

    friend bool operator== (const Category& a, const Category& b) noexcept { return a.name == b.name; }
};

} // namespace orn::log

template <> struct std::hash<orn::log::Category>
{
    std::size_t operator() (const orn::log::Category& c) const noexcept { return std::hash<const char*>{}(c.name); }
};

namespace orn::log
{

namespace detail
{
struct SourceLocation
{
    const char* file = nullptr;
    const char* function = nullptr;
    std::uint32_t line = 0;
};
} // namespace detail

struct LogMeta
{
    Level level;
    Category category;
    detail::SourceLocation location;
};

class Sink
{
public:
    explicit Sink (Level threshold) : level (threshold) {}
    virtual ~Sink() = default;

    Sink (const Sink&) = delete;
    Sink& operator= (const Sink&) = delete;

    /** With meta: writes one whole line (header, text, line feed). Without: writes text as it is. */
    virtual void process (const LogMeta* meta, std::string_view text) const = 0;

    std::unordered_set<Category> mutedCategories;
    mutable std::mutex filterMutex;
    const Level level;
};

/** A list of sinks that statements on any thread may dispatch to while another thread adds a sink: a statement
    writes to the list as it was when the statement began (each change makes a new list). */
class Sinks
{
public:
    using List = std::vector<std::shared_ptr<const Sink>>;

    Sinks() = default;

    template <typename... S> explicit Sinks (std::shared_ptr<S>... sinks) { addSink (std::move (sinks)...); }

    Sinks (Sinks&& other) noexcept : entries (other.snapshot()) {}
    Sinks& operator= (Sinks&& other) noexcept
    {
        if (this != &other)
        {
            auto taken = other.snapshot();
            const std::scoped_lock lock (mutex);
            entries = std::move (taken);
        }
        return *this;
    }
    Sinks (const Sinks&) = delete;
    Sinks& operator= (const Sinks&) = delete;

    template <typename... S> void addSink (std::shared_ptr<S>... sinks)
    {
        const std::scoped_lock lock (mutex);
        auto next = std::make_shared<List> (*entries);
        (next->push_back (std::shared_ptr<const Sink> (std::move (sinks))), ...);
        entries = std::move (next);
    }

    /** The sinks as they are now; later changes make a new list and leave this one as it is. */
    std::shared_ptr<const List> snapshot() const
    {
        const std::scoped_lock lock (mutex);
        return entries;
    }

    /** The registry every statement dispatches to. Before start-up: standard error at Error. */
    static Sinks defaultSinks;

private:
    mutable std::mutex mutex;
    std::shared_ptr<const List> entries = std::make_shared<const List>();
};

namespace detail
{
std::string getLogHeader (Level level, const Category& category, const SourceLocation& location);

/** Formats the full line a sink writes for one message: header, text and a line feed. */
std::string formatLine (const LogMeta& meta, std::string_view text);

void dispatch (const Sinks& sinks, const LogMeta& meta, std::string_view message);

struct LogImpl
{
    SourceLocation location;
    Category category;
    const Sinks* sinks;

    template <typename... Args> void log (Level level, fmt::format_string<Args...> format, Args&&... args) &&
    {
        const std::string message = fmt::vformat (format, fmt::make_format_args (args...));
        dispatch (*sinks, LogMeta{level, category, location}, message);
    }
};
} // namespace detail

} // namespace orn::log

#define ORN_LOG_AT(levelValue, ...)                                                                                    \
    ::orn::log::detail::LogImpl{                                                                                       \
        ::orn::log::detail::SourceLocation{__FILE__, __func__, static_cast<std::uint32_t> (__LINE__)},                 \
        ::orn::log::Category::getDefault(), &::orn::log::Sinks::defaultSinks}                                          \
        .log (levelValue, __VA_ARGS__)

#define ORN_LOG_DEBUG(...) ORN_LOG_AT (::orn::log::Debug, __VA_ARGS__)
#define ORN_LOG_INFO(...) ORN_LOG_AT (::orn::log::Info, __VA_ARGS__)
#define ORN_LOG_WARN(...) ORN_LOG_AT (::orn::log::Warn, __VA_ARGS__)
#define ORN_LOG_ERROR(...) ORN_LOG_AT (::orn::log::Error, __VA_ARGS__)
