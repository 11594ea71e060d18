#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "virtual/device/ToolScenario.h"
#include "virtual/device/UsbTestbed.h"

extern char** environ;

namespace
{

std::size_t environmentEntries()
{
    std::size_t n = 0;
    for (char** e = environ; *e != nullptr; ++e)
        ++n;
    return n;
}

// A testbed's worker thread reads the environment while the test sets variables. Adding or removing a variable
// makes glibc reallocate or shift the environment's array under that reader (a freed array was followed at the
// start of flow tests under load); replacing a value does not. So while a testbed runs, the environment keeps
// its entries while the stand-ins' scenario comes and goes.
TEST (TestbedEnvironment, KeepsItsEntriesWhileATestbedRuns)
{
    ASSERT_TRUE (virtual_device::UsbTestbed::isActive());
    const virtual_device::UsbTestbed bed;
    const auto entries = environmentEntries();
    ASSERT_NE (std::getenv ("UMOCKDEV_DIR"), nullptr);
    EXPECT_EQ (std::string (std::getenv ("UMOCKDEV_DIR")), bed.rootDir());
    {
        virtual_device::ToolScenario scenario;
        scenario.exportToEnvironment();
        EXPECT_EQ (environmentEntries(), entries) << "the scenario was added while the testbed ran";
        ASSERT_NE (std::getenv (virtual_device::ToolScenario::kVariable), nullptr);
        EXPECT_EQ (std::string (std::getenv (virtual_device::ToolScenario::kVariable)), scenario.path());
    }
    EXPECT_EQ (environmentEntries(), entries) << "the scenario was taken out while the testbed ran";
    ASSERT_NE (std::getenv (virtual_device::ToolScenario::kVariable), nullptr);
    EXPECT_STREQ (std::getenv (virtual_device::ToolScenario::kVariable), "") << "no scenario left behind";
}

} // namespace
