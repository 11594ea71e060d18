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

/** A fresh simulated bus with a root hub and a desk hub (1-2) to plug devices into; the device the wrappers look
    for is the family's generic row (a test sets the model it means) below no hub in particular. */
class TestbedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (virtual_device::UsbTestbed::isActive()) << "run with LD_PRELOAD=" KORVAN_TESTBED_PRELOAD;
        root = bed.addRootHub (1);
        desk = bed.addHub (root, 2);
    }

    std::unique_ptr<virtual_device::VirtualDevice> plug (int port, const virtual_device::DeviceLayout& layout = {})
    {
        return std::make_unique<virtual_device::VirtualDevice> (bed, desk, port, layout);
    }

    /** The device the wrappers are asked about: targetModel's ids below targetHub (empty: any). */
    product::Device target() const { return {*targetModel, targetHub}; }

    const ProductConfig* targetModel = &product::getDefaultConfig();
    std::string targetHub;
    virtual_device::UsbTestbed bed;
    std::string root;
    std::string desk;
};

} // namespace testing_support
