/*
 * Feeds made-up USB listings to identify::identifyDevice and checks the model, mode and hub it
 * finds, with no hardware involved. Listings are built from single functions joined in the order
 * written, because that order decides some results. The other tests narrow the product table
 * passed in, and check that the log lines come from logIdentified, a separate step after the
 * identification.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Identification.h"
#include "support/LogCapture.h"

using usb::DeviceRecord;

namespace
{

// The path is made from the hub, so "1-3" gives "1-3.1", and functions on one hub share it and the
// name. Only the ids and the hub tell the records apart.
DeviceRecord function (std::uint16_t vid, std::uint16_t pid, const char* hubId)
{
    DeviceRecord record;
    record.name = "function";
    record.vid = vid;
    record.pid = pid;
    record.hubId = hubId;
    record.path = std::string (hubId) + ".1";
    return record;
}

// A Korvan's functions below its own hub: the command port, the Bluetooth-audio function, the module's port.
std::vector<DeviceRecord> korvan (std::uint16_t btAudioPid, std::uint16_t cdcPid, const char* hub)
{
    // The command port is listed before the audio function, the reverse of the parameters. The
    // record that tells the model is thus never the first one here.
    return {function (0x2BD9, cdcPid, hub), function (0x2BD9, btAudioPid, hub), function (0x303A, 0x1001, hub)};
}

// The left side is taken by value, so shared listings such as kOthers stay unchanged. A bare
// braced list cannot be an operand, which is why some cases below spell out std::vector.
std::vector<DeviceRecord> operator+ (std::vector<DeviceRecord> a, const std::vector<DeviceRecord>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

const std::vector<DeviceRecord> kOthers{function (0x05E3, 0x0610, "1-2"), function (0x046D, 0xC52B, "usb1")};

struct Case
{
    const char* what;
    std::vector<DeviceRecord> listing;
    const ProductConfig* model; // null: nothing identified
    // This and hubId are not checked when model is null; such cases just fill them in.
    identify::Mode mode;
    const char* hubId;
};

} // namespace

TEST (Identification, OneListingAndTheProductTableTellTheDeviceAndItsHub)
{
    using enum identify::Mode;
    // Kept as references because the results are compared by address: these must be the very
    // objects that getModels lists.
    const auto& k50 = product::getKorvan50Config();
    const auto& k100 = product::getKorvan100Config();
    const auto& bryn = product::getLumetBrynConfig();
    const auto& vanta = product::getLumetVantaConfig();

    // In these cases a device in update mode has the id one above its normal one: 0x0503 and
    // 0x0504 for the Korvan 50, 0x0501 and 0x0502 for the Korvan 100. Two Korvans in normal mode
    // give the first listed, but two models in update mode give none.
    const std::vector<Case> cases{
        {"nothing attached", {}, nullptr, btAudio, ""},
        {"other makers' devices only", kOthers, nullptr, btAudio, ""},
        {"a module's port alone (another maker's board)", {function (0x303A, 0x1001, "1-3")}, nullptr, btAudio, ""},
        {"one Korvan 50", kOthers + korvan (0x0503, 0x0507, "1-2.1"), &k50, btAudio, "1-2.1"},
        {"one Korvan 100", korvan (0x0501, 0x0506, "3-1"), &k100, btAudio, "3-1"},
        {"two devices: the first listed", korvan (0x0501, 0x0506, "1-4") + korvan (0x0503, 0x0507, "1-2.1"), &k100,
         btAudio, "1-4"},
        {"a Korvan 50 in DFU mode", kOthers + std::vector{function (0x2BD9, 0x0504, "1-2.1")}, &k50, updateMode,
         "1-2.1"},
        {"a Korvan 100 in DFU mode", {function (0x2BD9, 0x0502, "1-5")}, &k100, updateMode, "1-5"},
        {"two models in DFU mode: neither",
         {function (0x2BD9, 0x0504, "1-2"), function (0x2BD9, 0x0502, "1-3")},
         nullptr,
         btAudio,
         ""},
        {"one in normal mode, another in DFU mode: the one in normal mode",
         std::vector{function (0x2BD9, 0x0502, "1-3")} + korvan (0x0503, 0x0507, "1-2"), &k50, btAudio, "1-2"},
        {"a Lumet Bryn", kOthers + std::vector{function (0x2BD9, 0x0231, "2-1")}, &bryn, lumetAudio, "2-1"},
        {"a Lumet VANTA by another maker's audio id", {function (0x0D8C, 0x0033, "2-2")}, &vanta, lumetAudio, "2-2"},
        {"the maker's Lumet id before another maker's, whatever the order listed",
         {function (0x0D8C, 0x0033, "2-2"), function (0x2BD9, 0x0231, "2-3")},
         &bryn,
         lumetAudio,
         "2-3"},
        {"a Korvan before a Lumet listed first",
         std::vector{function (0x2BD9, 0x0231, "2-1")} + korvan (0x0503, 0x0507, "1-2"), &k50, btAudio, "1-2"},
        {"a Lumet in DFU mode", {function (0x2BD9, 0x0252, "4-1")}, &product::getLumetCorvoConfig(), updateMode, "4-1"},
        {"a Korvan's command port alone tells no model", {function (0x2BD9, 0x0507, "1-2")}, nullptr, btAudio, ""},
        {"a hub identity unknown (macOS)", korvan (0x0503, 0x0507, ""), &k50, btAudio, ""},
    };

    for (const auto& c : cases)
    {
        // One capture per case, so that messages cannot carry over from the case before.
        const testing_support::ScopedLogCapture capture;
        const auto found = identify::identifyDevice (c.listing, product::getModels());
        EXPECT_TRUE (capture.messages (orn::log::Info).empty()) << c.what << ": the identification logs nothing";
        if (c.model == nullptr)
        {
            // The text after << is evaluated only when the check fails, that is when found has a
            // value, so the access to its model is valid.
            EXPECT_FALSE (found.has_value()) << c.what << ": " << found->model->displayName;
            continue;
        }
        // Ends the test on failure, since the lines below read the result.
        ASSERT_TRUE (found.has_value()) << c.what;
        EXPECT_EQ (found->model, c.model) << c.what << ": " << found->model->displayName;
        EXPECT_EQ (found->mode, c.mode) << c.what;
        EXPECT_EQ (found->hubId(), c.hubId) << c.what;
    }
}

TEST (Identification, OnlyTheModelsGivenAreIdentified)
{
    // The product table is an argument: a listing of a Korvan 100 against a table without it identifies nothing.
    const std::vector<const ProductConfig*> korvan50Only{&product::getKorvan50Config()};
    EXPECT_FALSE (identify::identifyDevice (korvan (0x0501, 0x0506, "1-1"), korvan50Only));
    // The Korvan 100 is listed first, yet the hub found is "1-2": a device outside the table is
    // passed over and does not end the search.
    EXPECT_EQ (identify::identifyDevice (korvan (0x0501, 0x0506, "1-1") + korvan (0x0503, 0x0507, "1-2"), korvan50Only)
                   ->hubId(),
               "1-2");
}

TEST (Identification, TheLogNamesTheFunctionFoundAndTheModel)
{
    using Strings = std::vector<std::string>;
#if JUCE_MAC
    // The normal-mode lines begin with where the listing came from, which depends on the platform.
    // The update-mode line has no such prefix.
    const std::string source = "macOS";
#else
    const std::string source = "Linux sysfs";
#endif
    const struct
    {
        std::vector<DeviceRecord> listing;
        Strings lines;
    } cases[] = {
        {korvan (0x0503, 0x0507, ""),
         {source + ": BT Audio device PID=0x0503 found", "Product detected by BT Audio PID: Korvan 50 (PID=0x0503)"}},
        {{function (0x2BD9, 0x0251, "")},
         {source + ": Lumet USB Audio device found (2BD9:0251)",
          "Product detected by Lumet USB Audio: Lumet CORVO (2BD9:0251)"}},
        {{function (0x2BD9, 0x0502, "")}, {"Product detected in firmware update mode: Korvan 100 (2BD9:0502)"}},
    };
    for (const auto& c : cases)
    {
        const testing_support::ScopedLogCapture capture;
        const auto found = identify::identifyDevice (c.listing, product::getModels());
        ASSERT_TRUE (found.has_value());
        identify::logIdentified (*found);
        // Compares the whole list, so an extra, missing or reordered Info line fails too.
        EXPECT_EQ (capture.messages (orn::log::Info), c.lines);
    }
}
