#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ProductConfig.h"
#include "support/LogCapture.h"
#include "virtual/device/VirtualDevice.h"
#include "wrapper/CdcWrapper.h"
#include "wrapper/UsbDriverWrapper.h"

namespace testing_support
{

/** A fresh simulated bus with a root hub and a desk hub (1-2) to plug devices into, the default
    product row and no anchor hub. */
class TestbedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (virtual_device::UsbTestbed::isActive()) << "run with LD_PRELOAD=" KORVAN_TESTBED_PRELOAD;
        product::detail::g_detectedConfig = nullptr;
        cdc::setAnchorHubId ("");
        root = bed.addRootHub (1);
        desk = bed.addHub (root, 2);
    }

    void TearDown() override { product::detail::g_detectedConfig = nullptr; }

    std::unique_ptr<virtual_device::VirtualDevice> plug (int port, const virtual_device::DeviceLayout& layout = {})
    {
        return std::make_unique<virtual_device::VirtualDevice> (bed, desk, port, layout);
    }

    virtual_device::UsbTestbed bed;
    std::string root;
    std::string desk;
};

} // namespace testing_support
