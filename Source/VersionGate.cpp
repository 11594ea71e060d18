/*
 * Turns version texts into lists of numbers and compares those field by field, so that 1.10 ranks
 * above 1.9. A text that cannot be parsed gives an empty list, which compare() passes on as no
 * value instead of an order.
 */
#include "VersionGate.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace version_gate
{

// Reads the first token, up to a blank or comma: "1.2.3, beta" gives 1, 2, 3. "12" (no dot),
// "v1.2" and "1." (an empty field) give an empty list.
std::vector<std::int64_t> parse (const std::string& text)
{
    const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };

    std::size_t begin = 0;
    while (begin < text.size() && isBlank (text[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < text.size() && ! isBlank (text[end]) && text[end] != ',')
        ++end;
    if (begin == end)
        return {};

    const std::string_view token (text.data() + begin, end - begin);
    if (token.find ('.') == std::string_view::npos)
        return {};

    std::vector<std::int64_t> numbers;
    std::size_t fieldStart = 0;
    for (;;)
    {
        const auto dot = token.find ('.', fieldStart);
        const auto field =
            token.substr (fieldStart, dot == std::string_view::npos ? std::string_view::npos : dot - fieldStart);
        if (field.empty())
            return {};

        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        std::int64_t value = 0;
        for (const char c : field)
        {
            if (c < '0' || c > '9')
                return {};
            const int digit = c - '0';
            // Tested before multiplying, so an overlong field stops at the maximum instead of
            // overflowing.
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
        }
        numbers.push_back (value);

        if (dot == std::string_view::npos)
            break;
        fieldStart = dot + 1;
    }
    return numbers;
}

std::optional<int> compare (const std::string& lhs, const std::string& rhs)
{
    const auto a = parse (lhs);
    const auto b = parse (rhs);
    if (a.empty() || b.empty())
        return std::nullopt;

    for (std::size_t i = 0; i < std::max (a.size(), b.size()); ++i)
    {
        // Missing fields count as 0, so "1.2" equals "1.2.0".
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

} // namespace version_gate
