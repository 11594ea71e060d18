/*
 * Pins the product table, the parsers for its id texts and the lookups from a USB id to a model.
 * The expected ids are written out as literals, so a changed row fails here. Lookups give a
 * pointer to a row, or null for an id that identifies no model, and the tests compare addresses
 * rather than contents. Text that cannot be parsed is logged as an error and left out, while the
 * list parsers go on with the next item.
 */
#include <gtest/gtest.h>

#include "ProductConfig.h"
#include "support/LogCapture.h"

namespace
{

using Ids = std::vector<ProductConfig::UsbId>;
using Strings = std::vector<std::string>;

TEST (ProductTable, GenericRowWhereNoModelIsKnownAndTheFamilyRule)
{
    const auto& row = product::namedRow (nullptr);
    // Addresses are compared: null must give the default row itself, not an equal copy, and a
    // known row must come back as it went in.
    EXPECT_EQ (&row, &product::getDefaultConfig());
    EXPECT_EQ (&product::namedRow (&product::getLumetBrynConfig()), &product::getLumetBrynConfig());
    EXPECT_EQ (row.displayName, "Korvan");
    EXPECT_EQ (row.slug, "korvan");
    EXPECT_EQ (row.imagePrefix, "korvan");
    EXPECT_EQ (row.dfuUsbId, (ProductConfig::UsbId{0x2BD9, 0x0504}));

    // The default row counts as a Korvan too, although it stands for no particular model.
    for (const auto* korvan :
         {&product::getDefaultConfig(), &product::getKorvan50Config(), &product::getKorvan100Config()})
        EXPECT_TRUE (korvan->isKorvanFamily()) << korvan->displayName;
    for (const auto* lumet :
         {&product::getLumetVantaConfig(), &product::getLumetBrynConfig(), &product::getLumetCorvoConfig()})
        EXPECT_FALSE (lumet->isKorvanFamily()) << lumet->displayName;

    EXPECT_EQ (product::getLumetCorvoConfig().mcuFirmwareFile, "lumet-corvo-fw.bin");
    // Built from the same constant as the row, so moving the help centre does not fail this line;
    // a changed category path does.
    EXPECT_EQ (product::getKorvan50Config().helpUrl,
               std::string (product::kHelpCentre) + "/hc/en-us/categories/58204417730926");
}

// The id fields as the table's texts give them, read once when the rows are built.
TEST (ProductTable, IdFieldsOfEveryRow)
{
    using Pids = ProductConfig::PidList;
    struct Case
    {
        const ProductConfig* row;
        ProductConfig::UsbId dfuUsbId;
        Pids cdcPids;
        Pids dfuPids;
        Ids audioIds;
        std::optional<std::uint16_t> btAudioPid;
    };
    // Order within a list counts: the Korvan 50 has 0x0507 before 0x0506, the Korvan 100 the
    // reverse. Both Korvans list the same two DFU pids, so only dfuUsbId tells them apart in that
    // mode. The default row repeats the Korvan 50's ids but has no Bluetooth audio pid.
    const Case cases[] = {
        {&product::getDefaultConfig(), {0x2BD9, 0x0504}, {0x0507, 0x0506}, {0x0502, 0x0504}, {}, std::nullopt},
        {&product::getKorvan50Config(), {0x2BD9, 0x0504}, {0x0507, 0x0506}, {0x0502, 0x0504}, {}, 0x0503},
        {&product::getKorvan100Config(), {0x2BD9, 0x0502}, {0x0506, 0x0507}, {0x0502, 0x0504}, {}, 0x0501},
        {&product::getLumetVantaConfig(), {0x2BD9, 0x0222}, {}, {0x0222}, {{0x0D8C, 0x0033}}, std::nullopt},
        {&product::getLumetBrynConfig(), {0x2BD9, 0x0232}, {}, {0x0232}, {{0x2BD9, 0x0231}}, std::nullopt},
        {&product::getLumetCorvoConfig(), {0x2BD9, 0x0252}, {}, {0x0252}, {{0x2BD9, 0x0251}}, std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.row->dfuUsbId, c.dfuUsbId) << c.row->displayName;
        EXPECT_EQ (c.row->cdcPids, c.cdcPids) << c.row->displayName;
        EXPECT_EQ (c.row->dfuPids, c.dfuPids) << c.row->displayName;
        EXPECT_EQ (c.row->audioIds, c.audioIds) << c.row->displayName;
        EXPECT_EQ (c.row->btAudioPid, c.btAudioPid) << c.row->displayName;
    }
}

TEST (ProductTable, UsbIdTextIsTheFormTheDfuToolTakes)
{
    struct Case
    {
        ProductConfig::UsbId id;
        std::string text;
    };
    // Each half is padded to four digits and written in lower case: 0x000F becomes "000f", not
    // "f".
    const Case cases[] = {
        {{0x2BD9, 0x0504}, "2bd9:0504"},
        {{0x0D8C, 0x0033}, "0d8c:0033"},
        {{0x0000, 0x000F}, "0000:000f"},
        {{0xFFFF, 0xABCD}, "ffff:abcd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.id.text(), c.text);
}

TEST (ProductTable, SplitList)
{
    // Four commas make five pieces, three of them empty. Empty pieces are dropped, so stray commas
    // in a list do no harm and cause no parse errors.
    const std::string text = ",0507,,0506,";
    const auto items = ProductConfig::splitList (text);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0], "0507");
    EXPECT_EQ (items[1], "0506");
    EXPECT_TRUE (ProductConfig::splitList ("").empty());
    // The items are " 1" and " 2". Since parseHex refuses a leading space, a list written with
    // spaces after its commas would lose those items.
    EXPECT_EQ (ProductConfig::splitList (" 1, 2").size(), 2u); // spaces stay part of the items
}

TEST (ProductTable, ParseHex)
{
    struct Case
    {
        std::string text;
        std::optional<std::uint16_t> value;
    };
    // Reading stops at the first character that is not a hex digit, so "1234x" gives 0x1234 and
    // "0x0501" gives 0, from the digit before the x. Text with no digit at its start has no value.
    // The range is judged by value, not length: "0010000" is 0x10000, one more than 16 bits hold.
    const std::vector<Case> cases{
        {"0", 0},
        {"0000", 0},
        {"00x5", 0},
        {"0x0501", 0},
        {"FFFF", 0xFFFF},
        {"ffff", 0xFFFF},
        {"0d8c", 0x0D8C},
        {"1234x", 0x1234},
        {"0001", 1},
        {"", std::nullopt},
        {"10000", std::nullopt},
        {"0010000", std::nullopt},
        {"x1", std::nullopt},
        {" 1", std::nullopt},
        {"g", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so that an error logged for one text is not counted against
        // the next.
        testing_support::ScopedLogCapture capture;
        EXPECT_EQ (ProductConfig::parseHex (c.text), c.value) << "'" << c.text << "'";
        const auto errors = capture.messages (orn::log::Error);
        // Asks whether there is a value, not whether it is nonzero: "0" parses to 0 and must log
        // nothing.
        if (c.value)
            EXPECT_TRUE (errors.empty()) << c.text;
        else
            EXPECT_EQ (errors, Strings{"Failed to parse hex USB id from config: '" + c.text + "'"});
    }
}

TEST (ProductTable, ParsePidList)
{
    struct Case
    {
        std::string text;
        std::vector<std::uint16_t> pids;
        Strings errors;
    };
    // A bad item costs only itself: "0502,zz,0504" still gives both good pids. The whole error
    // list is compared, so exactly one message is allowed for it, in this parser's own wording and
    // not that of parseHex.
    const std::vector<Case> cases{
        {"0507,0506", {0x0507, 0x0506}, {}},
        {"", {}, {}},
        {"0502,zz,0504", {0x0502, 0x0504}, {"Failed to parse PID from config: 'zz'"}},
        {" 0507", {}, {"Failed to parse PID from config: ' 0507'"}},
        {"0222", {0x0222}, {}},
    };
    for (const auto& c : cases)
    {
        testing_support::ScopedLogCapture capture;
        EXPECT_EQ (ProductConfig::parsePidList (c.text), c.pids) << c.text;
        EXPECT_EQ (capture.messages (orn::log::Error), c.errors) << c.text;
    }
}

TEST (ProductTable, ParseIdList)
{
    struct Case
    {
        std::string text;
        Ids ids;
        Strings errors;
    };
    // An item without a colon is a product id under vendor 0x2BD9, so "0231" means 2bd9:0231. With
    // a colon both halves must parse; ":0033" and "0d8c:" are dropped, each with one error that
    // quotes the empty half.
    const std::vector<Case> cases{
        {"0d8c:0033", {{0x0D8C, 0x0033}}, {}},
        {"0231,0251", {{0x2BD9, 0x0231}, {0x2BD9, 0x0251}}, {}},
        {":0033", {}, {"Failed to parse hex USB id from config: ''"}},
        {"0d8c:", {}, {"Failed to parse hex USB id from config: ''"}},
        {"0d8c:0033:1", {{0x0D8C, 0x0033}}, {}}, // the product part stops at the second colon's digits
        {"zz,0251", {{0x2BD9, 0x0251}}, {"Failed to parse hex USB id from config: 'zz'"}},
        {"", {}, {}},
    };
    for (const auto& c : cases)
    {
        testing_support::ScopedLogCapture capture;
        EXPECT_EQ (ProductConfig::parseIdList (c.text), c.ids) << c.text;
        EXPECT_EQ (capture.messages (orn::log::Error), c.errors) << c.text;
    }
}

TEST (ProductTable, BluetoothAudioPidsIdentifyTheKorvanModels)
{
    struct Case
    {
        std::uint16_t pid;
        const ProductConfig* row;
    };
    // Only a Bluetooth audio pid names a model here. The Korvans share their command port and DFU
    // pids in the table, so those must give null rather than a guess.
    const Case cases[] = {
        {0x0501, &product::getKorvan100Config()},
        {0x0503, &product::getKorvan50Config()},
        {0x0507, nullptr}, // a command port
        {0x0502, nullptr}, // DFU mode
        {0x0231, nullptr}, // a Lumet audio function
    };
    for (const auto& c : cases)
        EXPECT_EQ (product::modelForBtAudioPid (c.pid), c.row) << std::hex << c.pid;
    // USB enumeration looks for them in the models' order: the Korvan 50's first.
    EXPECT_EQ (product::getBtAudioPids(), (ProductConfig::PidList{0x0503, 0x0501}));
}

TEST (ProductTable, LumetAudioIdsIdentifyTheLumetModels)
{
    struct Case
    {
        ProductConfig::UsbId id;
        const ProductConfig* row;
    };
    // Vendor and product must match together. The Vanta needs this most: its audio id is under
    // 0x0D8C while its DFU id is under 0x2BD9.
    const std::vector<Case> cases{
        {{0x0D8C, 0x0033}, &product::getLumetVantaConfig()},
        {{0x2BD9, 0x0231}, &product::getLumetBrynConfig()},
        {{0x2BD9, 0x0251}, &product::getLumetCorvoConfig()},
        {{0x2BD9, 0x0222}, nullptr}, // a DFU id, not an audio id
        {{0x2BD9, 0x0033}, nullptr}, // the right product under the wrong vendor
    };
    for (const auto& c : cases)
        EXPECT_EQ (product::modelForLumetAudioId (c.id), c.row) << c.id.pid;
}

TEST (ProductTable, LumetCandidateOrderPutsTheMakersVendorFirst)
{
    // The Vanta's id comes last because its vendor is 0x0D8C, although its row stands before the
    // others in the tables above. The two 0x2BD9 ids keep Bryn before Corvo.
    EXPECT_EQ (product::getLumetAudioIds(), (Ids{{0x2BD9, 0x0231}, {0x2BD9, 0x0251}, {0x0D8C, 0x0033}}));
}

} // namespace

TEST (ProductTable, EachModelHasItsOwnDfuModeId)
{
    struct Case
    {
        ProductConfig::UsbId id;
        const char* model; // nullptr: no model
    };
    // The lookup has to go by dfuUsbId, not by the dfuPids lists: 0x0502 and 0x0504 are in the
    // lists of both Korvans, yet each must name one model. 0x0504 under vendor 0x0D8C shows that
    // the vendor counts too.
    const Case cases[] = {
        {{0x2BD9, 0x0504}, "Korvan 50"},  {{0x2BD9, 0x0502}, "Korvan 100"},  {{0x2BD9, 0x0222}, "Lumet VANTA"},
        {{0x2BD9, 0x0232}, "Lumet Bryn"}, {{0x2BD9, 0x0252}, "Lumet CORVO"}, {{0x2BD9, 0x0599}, nullptr},
        {{0x0D8C, 0x0504}, nullptr},      {{0x2BD9, 0x0503}, nullptr}, // a Bluetooth-audio id, not a DFU-mode one
    };
    for (const auto& c : cases)
    {
        const auto* row = product::modelForDfuId (c.id);
        // Null is handled apart because a missing row has no name to compare. In the other branch
        // the null check comes first, so a failed lookup is reported as a test failure instead of
        // crashing the run.
        if (c.model == nullptr)
            EXPECT_EQ (row, nullptr) << std::hex << c.id.pid;
        else
            EXPECT_TRUE (row != nullptr && row->displayName == c.model) << std::hex << c.id.pid;
    }
    // The default row is never the answer: it has no device of its own.
    EXPECT_NE (product::modelForDfuId ({0x2BD9, 0x0504}), &product::getDefaultConfig());
}
