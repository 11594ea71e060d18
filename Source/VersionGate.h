#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The order of firmware version texts, for the downgrade guard and the read-back after a write. */
namespace version_gate
{
/** The numbers of a dotted version text ("1.2.3"); empty when the text is not a version. */
std::vector<std::int64_t> parse (const std::string& text);

/** +1, 0 or -1 as lhs is the higher, equal or lower version; no value when either is not a version. */
std::optional<int> compare (const std::string& lhs, const std::string& rhs);
} // namespace version_gate
