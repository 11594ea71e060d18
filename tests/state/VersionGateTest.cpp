/*
 * Checks how version texts are read into numbers and how two of them are ordered, including texts
 * that cannot be read.
 */
#include <gtest/gtest.h>

#include "VersionGate.h"

namespace
{

using Numbers = std::vector<std::int64_t>;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST (VersionGate, Parse)
{
    struct Case
    {
        std::string text;
        Numbers numbers;
    };
    // At least two numbers are needed, so "1" gives an empty list. Spaces, tabs and line ends are
    // trimmed, but \v and \f are not. Text after a space or comma is ignored, while "1.2beta" is
    // refused. Numbers too large stop at kMax. The explicit length 4 keeps the NUL in the last
    // text.
    const std::vector<Case> cases{
        {"", {}},
        {" \t\r\n", {}},
        {"1", {}},
        {"1.", {}},
        {".1", {}},
        {"1..2", {}},
        {" \t1.2\r\n", {1, 2}},
        {"1.2 beta", {1, 2}},
        {"1.2beta", {}},
        {"1.2,3", {1, 2}},
        {"01.002.0003", {1, 2, 3}},
        {"1.2.3.4.5.6", {1, 2, 3, 4, 5, 6}},
        {"1.99999999999999999999", {1, kMax}},
        {"9223372036854775807.9223372036854775808", {kMax, kMax}},
        {"+1.2", {}},
        {"-1.2", {}},
        {"\v1.2", {}},
        {"\f1.2", {}},
        {"1.2\v", {}},
        {std::string ("1.2\0", 4), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (version_gate::parse (c.text), c.numbers) << "'" << c.text << "'";
}

TEST (VersionGate, CompareIsAntisymmetric)
{
    struct Case
    {
        std::string lhs, rhs;
        std::optional<int> result;
    };
    const std::vector<Case> cases{
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.2", "1.10", -1},
        {"2.0.1", "2.1", -1},
        {" 1.0.3\r\n", "1.0.3", 0},
        {"1.0.3, build 7", "1.0.3", 0},
        {"1.02", "1.2", 0},
        {"1.2", "1.2.0.0", 0},
        {"1.2.0.1", "1.2", 1},
        {"1.9.0", "1.10", -1},
        {"1", "1.0", std::nullopt},
        {"v1.2", "1.2", std::nullopt},
        {"1.2.3-rc", "1.2.3", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"", "1.0", std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (version_gate::compare (c.lhs, c.rhs), c.result) << c.lhs << " vs " << c.rhs;
        // Swapping the sides must turn 1 into -1, and leave 0 and no result as they are.
        const auto swapped = c.result ? std::optional<int> (-*c.result) : std::nullopt;
        EXPECT_EQ (version_gate::compare (c.rhs, c.lhs), swapped) << c.rhs << " vs " << c.lhs;
    }
}

} // namespace
