#include "flow/FlowFixture.h"

namespace flow_test
{

using EnterDfuAck = FlowTest;

TEST_F (EnterDfuAck, PartOfTheAcknowledgementThenTheDeviceLeavesCountsAsEntered)
{
    // The MCU answers the enter-DFU command with 10 of its 24 bytes and restarts into DFU mode.
    ProductOptions options;
    options.dfuCommandFault = virtual_device::Fault::partialGone;
    auto& device = plug (Model::korvan50, options);
    // Straight on through the driver check: the manual page (the answer to a command that failed) would stop the
    // run before the firmware's info page.
    ASSERT_TRUE (pressThroughKorvanUpdate());
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed"));
    EXPECT_EQ (page().toast, "");
    EXPECT_TRUE (logged (orn::log::Warn, "DFU command sent but no valid ack received"));
    EXPECT_FALSE (loggedSomewhere ("CDC: enterDfuMode failed"));
    EXPECT_FALSE (loggedSomewhere ("RX (DFU ack)"));
    EXPECT_EQ (device.dfuCommands(), 1);
    EXPECT_TRUE (imageWrittenInto (device));
}

} // namespace flow_test
