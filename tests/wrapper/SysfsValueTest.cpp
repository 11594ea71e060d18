#include <gtest/gtest.h>

#if defined(__linux__)

#include "wrapper/UsbDriverWrapper_linux.h"

// Ids as sysfs writes them ("2bd9"); anything else, a sign included, is no id.
TEST (SysfsValues, IdsAreHexDigitsOnly)
{
    struct Case
    {
        const char* text;
        std::optional<std::uint16_t> expected;
    };
    const Case cases[] = {
        {"2bd9", 0x2BD9},           {"0D8C", 0x0D8C},       {"0000", 0},           {"ffff", 0xFFFF},
        {"00010000", std::nullopt}, {"", std::nullopt},     {"-0", std::nullopt},  {"-000", std::nullopt},
        {"+1", std::nullopt},       {"0x12", std::nullopt}, {" 12", std::nullopt}, {"12 ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ (usb::sysfs::parseId (c.text), c.expected) << '"' << c.text << '"';
}

#endif
