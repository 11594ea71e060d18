#include "flow/FlowFixture.h"

// A write failed and the owner presses Retry, but the device attached now cannot be identified: it was unplugged, or
// a device of the maker that no model of the table matches took its place on the bus (same hub port, so the same
// USB path). Nothing is written to it, neither its module nor its MCU, and the run ends on a failure page.

namespace flow_test
{

namespace
{

struct UnidentifiedCase
{
    const char* name;
    Model model;
    bool mcuWrite; // the failed write was the MCU's (the device waits in update mode); else the module's
    bool replaced; // a device the table does not know takes the place; else the place stays empty
};

void PrintTo (const UnidentifiedCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnidentifiedAtRetry : public FlowTest, public ::testing::WithParamInterface<UnidentifiedCase>
{
};

} // namespace

TEST_P (UnidentifiedAtRetry, NothingIsWritten)
{
    const auto& c = GetParam();
    const auto& prepared = *virtual_device::identityOf (c.model).config;
    auto& first = plug (c.model, failingFirstWrite (c.mcuWrite));
    ASSERT_TRUE (pressToTheFailedWrite (c.mcuWrite));
    const auto moduleWritesBefore = countContaining (commandLinesOf ("esptool"), " write_flash ");
    const auto downloadsBefore = dfuDownloads();
    ASSERT_EQ (c.mcuWrite ? downloadsBefore : moduleWritesBefore, 2u);

    unplug (first);
    bed.removeDevice (first.hubPath());
    virtual_device::VirtualProduct* stranger = nullptr;
    if (c.replaced)
    {
        ProductOptions unknown;
        unknown.unknownModel = true;
        unknown.startMode = c.mcuWrite ? Mode::dfu : Mode::normal;
        stranger = &plugInto (desk, 1, c.model, unknown); // the port of the first device plugged
        ASSERT_EQ (stranger->hubPath(), first.hubPath());
    }

    press(); // Retry: the page of the failed write
    ASSERT_TRUE (waitForInfoPage (c.mcuWrite ? "Update Firmware" : "Update Wireless Module"));
    press();
    ASSERT_TRUE (waitForStartPage ("Firmware Update Failed"));
    if (c.mcuWrite)
    {
        EXPECT_EQ (page().text.toStdString(),
                   failureBody (testing_support::kNotDetectedHint, "E006: Failed to update firmware"));
    }
    else
    {
        EXPECT_EQ (page().text.toStdString(),
                   failureBody (testing_support::kConnectHint, "E001: Cannot detect wireless module"));
        EXPECT_TRUE (logged (orn::log::Warn, "Attached device is not identified, not the prepared " +
                                                 prepared.displayName + "; preparing again"));
    }

    EXPECT_EQ (countContaining (commandLinesOf ("esptool"), " write_flash "), moduleWritesBefore);
    EXPECT_EQ (dfuDownloads(), downloadsBefore);
    if (stranger != nullptr)
    {
        EXPECT_TRUE (stranger->espWrites().empty());
        EXPECT_EQ (stranger->dfuCommands(), 0);
        EXPECT_EQ (stranger->dfuReport().bytesWritten, 0u);
        EXPECT_EQ (stranger->leaveRequests(), 0);
        EXPECT_EQ (stranger->mode(), c.mcuWrite ? Mode::dfu : Mode::normal);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Safety, UnidentifiedAtRetry,
    ::testing::Values (UnidentifiedCase{"KorvanModuleWriteUnplugged", Model::korvan50, false, false},
                       UnidentifiedCase{"KorvanModuleWriteUnknownInItsPlace", Model::korvan50, false, true},
                       UnidentifiedCase{"LumetModuleWriteUnknownInItsPlace", Model::lumetBryn, false, true},
                       UnidentifiedCase{"KorvanMcuWriteUnknownInItsPlace", Model::korvan100, true, true},
                       UnidentifiedCase{"LumetMcuWriteUnknownInItsPlace", Model::lumetCorvo, true, true},
                       UnidentifiedCase{"LumetMcuWriteUnplugged", Model::lumetBryn, true, false}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
