#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli::json
{

/** text as a JSON string, quotes included: '"', '\' and the control characters escaped, well-formed UTF-8 kept as it
    is, and each byte of an ill-formed sequence written as U+FFFD, so that the line is always valid JSON. */
std::string quote (std::string_view text);

/** One JSON object, written on one line: members in the order they are added. */
class Line
{
public:
    Line& add (std::string_view key, std::string_view value);
    Line& add (std::string_view key, const char* value) { return add (key, std::string_view (value)); }
    Line& add (std::string_view key, const std::string& value) { return add (key, std::string_view (value)); }
    Line& add (std::string_view key, int value);
    Line& add (std::string_view key, std::nullptr_t);

    /** The object, without a line feed. */
    std::string str() const { return body + "}"; }

private:
    void key (std::string_view name);

    std::string body = "{";
};

} // namespace cli::json
