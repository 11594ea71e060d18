#include <gtest/gtest.h>

#include <vector>

#include "cli/DeviceList.h"

namespace
{

usb::DeviceRecord function (std::uint16_t vid, std::uint16_t pid, const std::string& hub, int port)
{
    usb::DeviceRecord record;
    record.name = "function";
    record.vid = vid;
    record.pid = pid;
    record.hubId = hub;
    record.path = hub + "." + std::to_string (port);
    return record;
}

TEST (CliDeviceList, EachDeviceWithTheModelItsFunctionsTellAndItsPlace)
{
    const auto& k50 = product::getKorvan50Config();
    const auto& k100 = product::getKorvan100Config();
    const auto& vanta = product::getLumetVantaConfig();
    const auto maker = product::kMakerVendorId;
    ASSERT_TRUE (k50.btAudioPid && k100.btAudioPid);
    ASSERT_FALSE (vanta.audioIds.empty());

    const std::vector<usb::DeviceRecord> listing{
        // A Korvan 50: command port first, then its Bluetooth-audio function and the module's own port.
        function (maker, k50.cdcPids.front(), "1-2.1", 1),
        function (product::kEspModuleId.vid, product::kEspModuleId.pid, "1-2.1", 2),
        function (maker, *k50.btAudioPid, "1-2.1", 3),
        // A Korvan 100 in update mode: only its MCU's DFU-mode device and the module.
        function (maker, k100.dfuUsbId.pid, "1-2.2", 1),
        function (product::kEspModuleId.vid, product::kEspModuleId.pid, "1-2.2", 2),
        // A Lumet VANTA by its audio function.
        function (vanta.audioIds.front().vid, vanta.audioIds.front().pid, "3-1", 4),
        // A Korvan whose Bluetooth-audio function is not listed: the model is not told.
        function (maker, k50.cdcPids.front(), "1-4.2", 1),
        // Another maker's board with an ESP32-S3 is no device of ours.
        function (product::kEspModuleId.vid, product::kEspModuleId.pid, "1-5", 1),
    };

    struct Expected
    {
        const char* place;
        const ProductConfig* model;
        bool updateMode;
        bool commandPort;
    };
    const std::vector<Expected> expected{
        {"1-2.1", &k50, false, true},
        {"1-2.2", &k100, true, false},
        {"3-1", &vanta, false, false},
        {"1-4.2", nullptr, false, true},
    };
    const auto devices = cli::attachedDevices (listing);
    ASSERT_EQ (devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].place);
        EXPECT_EQ (devices[i].place, expected[i].place);
        EXPECT_EQ (devices[i].model, expected[i].model);
        EXPECT_EQ (devices[i].updateMode, expected[i].updateMode);
        EXPECT_EQ (devices[i].commandPort, expected[i].commandPort);
    }
    EXPECT_EQ (cli::findAt (devices, "1-2.2"), &devices[1]);
    EXPECT_EQ (cli::findAt (devices, "1-2"), nullptr); // the hub above two devices is neither
}

TEST (CliDeviceList, WithoutHubIdentitiesTheFirstFunctionsPathIsThePlace)
{
    // As on macOS: no hub identities; a device's functions hang off the node listed before them.
    const auto& k50 = product::getKorvan50Config();
    usb::DeviceRecord hub;
    hub.name = "hub";
    auto port = function (product::kMakerVendorId, k50.cdcPids.front(), "", 1);
    auto audio = function (product::kMakerVendorId, *k50.btAudioPid, "", 2);
    port.path = "1-2.1.1";
    audio.path = "1-2.1.2";
    port.parent = audio.parent = 0;
    const auto devices = cli::attachedDevices (std::vector<usb::DeviceRecord>{hub, port, audio});
    ASSERT_EQ (devices.size(), 1u);
    EXPECT_EQ (devices[0].place, "1-2.1.1");
    EXPECT_EQ (devices[0].model, &k50);
}

} // namespace
