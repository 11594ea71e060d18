// The registry tool's USB listing read into device records (UsbDriverWrapper_mac.cpp): the recorded listings of
// listings/ and small texts that show one rule each.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "wrapper/UsbDriverWrapper_mac.h"

namespace
{

// The fields of a record that differ between listings. The remaining ones are empty for every
// record and are checked in expectRecords().
struct Expected
{
    std::string name;
    int depth;
    // Index of the parent in the same list of records, counted from 0, or none for a node at the
    // top.
    std::optional<std::size_t> parent;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
};

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, and the
// calling test goes on with its next case.
void expectRecords (const std::vector<usb::DeviceRecord>& actual, const std::vector<Expected>& expected)
{
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (actual[i].name, expected[i].name);
        EXPECT_EQ (actual[i].depth, expected[i].depth);
        EXPECT_EQ (actual[i].parent, expected[i].parent);
        EXPECT_EQ (actual[i].vid, expected[i].vid);
        EXPECT_EQ (actual[i].pid, expected[i].pid);
        // The registry knows no USB path, hub identity or device node of its own.
        EXPECT_EQ (actual[i].path, "");
        EXPECT_EQ (actual[i].hubId, "");
        EXPECT_EQ (actual[i].nodePath, "");
    }
}

std::string recorded (const char* name)
{
    // A file that cannot be read gives an empty string, not an error, so the caller checks for
    // that.
    return juce::File (KORVAN_MAC_LISTINGS_DIR).getChildFile (name).loadFileAsString().toStdString();
}

// The lines the updater's pipeline keeps of a listing (node lines and the two id properties).
std::string filtered (const std::string& text)
{
    // Does in C++ what the pipeline's grep does, so the parser can be tested on filtered text
    // without starting a shell. If the pattern in the updater changes, this condition has to
    // change with it. Each kept line ends in a plain newline, whatever ended it before.
    std::string kept;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
        if (line.contains ("+-o") || line.contains ("\"idVendor\"") || line.contains ("\"idProduct\""))
            kept += line.toStdString() + "\n";
    return kept;
}

constexpr auto none = std::nullopt;

} // namespace

// Parses each recording twice, in full and reduced to the lines the pipeline keeps, and expects
// the same records both times. That proves the parser needs nothing from the lines that are
// filtered out.
TEST (UsbListingParse, RecordedListings)
{
    // Every recorded tree starts with the registry's root, two controllers, a keyboard and a desk hub of two tiers.
    const std::vector<Expected> top{
        {"Root", 0, none, none, none},
        {"AppleT8103USBXHCI@00000000", 1, 0, none, none},
        {"AppleT8103USBXHCI@01000000", 1, 0, none, none},
        {"Magic Keyboard@01100000", 2, 2, 1452, 834},
        {"USB2.0 Hub@01200000", 2, 2, 1507, 1552},
        {"USB 2.0 Hub@01210000", 3, 4, 6720, 257},
    };
    struct Case
    {
        const char* listing;
        // The records that follow the six of top. Their parent indices count from the start of the
        // whole list: 5 is the last hub of top, and in the listing with two devices the second
        // pair of hubs lands at 9 and 10.
        std::vector<Expected> below;
    };
    const Case cases[] = {
        {"usb-korvan-dfu.txt",
         {{"Korvan 50 DFU@01212000", 4, 5, 11225, 1284}, {"USB JTAG/serial debug unit@01213000", 4, 5, 12346, 4097}}},
        // Two Korvans below a hub each: one hub drawn with "| +-o" (a sibling follows), the other without.
        {"usb-two-devices.txt",
         {{"Korvan 100 BT Audio@01211000", 4, 5, 11225, 1281},
          {"Korvan 100@01212000", 4, 5, 11225, 1287},
          {"USB JTAG/serial debug unit@01213000", 4, 5, 12346, 4097},
          {"USB2.0 Hub@01300000", 2, 2, 1507, 1552},
          {"USB 2.0 Hub@01310000", 3, 9, 6720, 257},
          {"Korvan 50 BT Audio@01311000", 4, 10, 11225, 1283},
          {"Korvan 50@01312000", 4, 10, 11225, 1287},
          {"USB JTAG/serial debug unit@01313000", 4, 10, 12346, 4097}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listing);
        // A copy, because the insert below lengthens it and top must stay as it is for the next
        // listing.
        auto expected = top;
        expected.insert (expected.end(), c.below.begin(), c.below.end());
        const auto text = recorded (c.listing);
        // Without this, an unreadable recording would show up only as a wrong number of records.
        ASSERT_FALSE (text.empty());
        {
            SCOPED_TRACE ("as the registry prints it");
            expectRecords (usb::ioreg::parseUsbListing (text), expected);
        }
        {
            SCOPED_TRACE ("as the pipeline filters it");
            expectRecords (usb::ioreg::parseUsbListing (filtered (text)), expected);
        }
    }
}

// Each text is cut down to what its rule needs, so a failing case names the rule that broke.
TEST (UsbListingParse, OneRuleEach)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::vector<Expected> expected;
    };
    // Some numbers are chosen to catch a specific slip. 12830 begins with 1283, so a prefix match
    // would confuse the two. 76761 is 65536 + 11225, so cutting it to 16 bits would turn it into
    // the maker's id. In the tree with R to E, the columns are 0, 2, 4, 6, 2 and 4: D at column 2
    // closes A, B and C and hangs off R, and E then goes below D, index 4. Depth counts tiers, not
    // columns, so a step of one column and a step of two both add 1.
    const Case cases[] = {
        {"ids are decimal and a longer number is another id",
         "+-o A\n  \"idProduct\" = 12830\n+-o B\n  \"idProduct\" = 128\n",
         {{"A", 0, none, none, 12830}, {"B", 0, none, none, 128}}},
        {"white space after the id",
         "+-o A  <class X>\n  |   \"idProduct\" = 1283 \n  |   \"idVendor\" = 11225\t\n",
         {{"A", 0, none, 11225, 1283}}},
        {"the vendor of one node and the product of the next stay apart",
         "+-o A\n  \"idVendor\" = 11225\n+-o B\n  \"idProduct\" = 1284\n",
         {{"A", 0, none, 11225, none}, {"B", 0, none, none, 1284}}},
        {"lines above the first node form a node of their own",
         "  \"idProduct\" = 1284\n  \"idVendor\" = 11225\n+-o Hub@1  <class IOUSBHostDevice>\n",
         {{"", 0, none, 11225, 1284}, {"Hub@1", 0, none, none, none}}},
        {"lines above the first node without ids are no node", "header\n\n+-o A\n", {{"A", 0, none, none, none}}},
        {"only lines without a node", "  \"idVendor\" = 12346\n", {{"", 0, none, 12346, none}}},
        {"a node line carries no ids",
         "+-o A \"idVendor\" = 11225\n",
         {{"A \"idVendor\" = 11225", 0, none, none, none}}},
        {"an id beyond 16 bits is no id",
         "+-o A\n  \"idVendor\" = 76761\n  \"idProduct\" = 81\n",
         {{"A", 0, none, none, 81}}},
        {"the last id line of a node counts",
         "+-o A\n  \"idVendor\" = 1\n  \"idVendor\" = 11225\n",
         {{"A", 0, none, 11225, none}}},
        {"a node ends at the next node line, whatever the line end",
         "+-o A\r\n  \"idVendor\" = 7\r+-o B\r\n  \"idVendor\" = 8",
         {{"A", 0, none, 7, none}, {"B", 0, none, 8, none}}},
        {"a shallower node hangs off the last node above its own column",
         "+-o R\n  +-o A\n  | +-o B\n  |   +-o C\n  +-o D\n    +-o E\n",
         {{"R", 0, none, none, none},
          {"A", 1, 0, none, none},
          {"B", 2, 1, none, none},
          {"C", 3, 2, none, none},
          {"D", 1, 0, none, none},
          {"E", 2, 4, none, none}}},
        {"a node drawn one column in is one tier below",
         "+-o A\n +-o B\n  +-o C\n +-o D\n",
         {{"A", 0, none, none, none}, {"B", 1, 0, none, none}, {"C", 2, 1, none, none}, {"D", 1, 0, none, none}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectRecords (usb::ioreg::parseUsbListing (c.text), c.expected);
    }
}

// Separates two kinds of failure: a line without the quoted property gives no value, while a line
// that has the property but no digit after the equals sign gives 0.
TEST (UsbListingParse, IdValueOfALine)
{
    struct Case
    {
        const char* line;
        // An int, wider than the 16 bits of an id, so an oversized number comes back as itself and
        // not wrapped to a valid id. Reading stops after eight digits: eleven nines come back as
        // 99999999, well below the limit of a 32-bit int.
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"  |   \"idVendor\" = 11225", 11225},
        {"\"idVendor\" =   546 trailing", 546},
        {"\"idVendor\" = x12", 0},
        {"\"idVendor\" = ", 0},
        {"\"idVendor\" = 99999999999", 99999999}, // stops reading before the sum can overflow
        {"\"idProduct\" = 5", std::nullopt},
        {"idVendor = 5", std::nullopt},
    };
    // The property name is passed without quotes, but the line must carry it in quotes, which is
    // why the bare idVendor = 5 gives no value.
    for (const auto& c : cases)
        EXPECT_EQ (usb::ioreg::parseIdValue (c.line, "idVendor"), c.expected) << c.line;
}
