/*
 * Writes a JSON object as text, member by member. Each add goes through key, which sets the comma,
 * the quoted name and the colon, and then appends the value. Names and text values both pass
 * through quote, which relies on sequenceLength to tell whole UTF-8 sequences from broken ones.
 * The body stays open throughout; str closes a copy of it.
 */
#include "cli/JsonLine.h"

#include <cstdint>

namespace cli::json
{

namespace
{

/** The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is ill-formed (overlong forms,
    surrogates and values above U+10FFFF included). */
std::size_t sequenceLength (std::string_view text)
{
    const auto byte = [&] (std::size_t i) { return static_cast<std::uint8_t> (text[i]); };
    const auto b0 = byte (0);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
    // Lead bytes 0x80 to 0xC1 and from 0xF5 up match no branch and leave the length at 0.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        length = 3;
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // be a surrogate (ED A0 80 is U+D800).
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        length = 4;
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
        // U+10FFFF.
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    }
    if (length == 0 || text.size() < length)
        return 0;
    if (byte (1) < low || byte (1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte (i) < 0x80 || byte (i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string quote (std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve (text.size() + 2);
    while (! text.empty())
    {
        const auto c = static_cast<std::uint8_t> (text.front());
        std::size_t used = 1;
        if (c == '"' || c == '\\')
            (out += '\\') += static_cast<char> (c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\b')
            out += "\\b";
        else if (c == '\f')
            out += "\\f";
        else if (c < 0x20)
            ((out += "\\u00") += kHex[c >> 4]) += kHex[c & 0xF];
        else if (c < 0x80)
            out += static_cast<char> (c);
        else if (const auto length = sequenceLength (text); length > 0)
        {
            out.append (text.substr (0, length));
            used = length;
        }
        else
            out += "\\ufffd";
        text.remove_prefix (used);
    }
    out += '"';
    return out;
}

void Line::key (std::string_view name)
{
    // The body starts as the opening brace alone, so a size of 1 means no member has been written
    // yet.
    if (body.size() > 1)
        body += ',';
    body += quote (name);
    body += ':';
}

Line& Line::add (std::string_view name, std::string_view value)
{
    key (name);
    body += quote (value);
    return *this;
}

Line& Line::add (std::string_view name, int value)
{
    key (name);
    body += std::to_string (value);
    return *this;
}

Line& Line::add (std::string_view name, std::nullptr_t)
{
    key (name);
    body += "null";
    return *this;
}

} // namespace cli::json
