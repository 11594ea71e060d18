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
    // Found in update mode; whether its node's rights were given before the driver check looked is the machine's
    // timing (the check then waits for them on a page of its own), not the acknowledgement's.
    EXPECT_TRUE (logged (orn::log::Info, "DFU device found with driver installed") ||
                 logged (orn::log::Info, "DFU device present, needs driver installation"));
    EXPECT_EQ (page().toast, "");
    EXPECT_TRUE (logged (orn::log::Warn, "DFU command sent but no valid ack received"));
    EXPECT_FALSE (loggedSomewhere ("CDC: enterDfuMode failed"));
    EXPECT_FALSE (loggedSomewhere ("RX (DFU ack)"));
    EXPECT_EQ (device.dfuCommands(), 1);
    EXPECT_TRUE (imageWrittenInto (device));
}

} // namespace flow_test
