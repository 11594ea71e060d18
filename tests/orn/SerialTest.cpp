/*
 * Covers the parts of the serial layer that need no device: error names, the Result type that
 * carries either a value or an error, and a Port that holds nothing, before and after moves.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "orn/serial/Serial.h"

using orn::serial::Port;
using orn::serial::SerialError;

TEST (Serial, ErrorNames)
{
    // 7 and -1 lie outside the named errors and must fall back to "unknown".
    const std::pair<int, const char*> names[] = {
        {0, "portOpenFailed"},     {1, "notConnected"},    {2, "writeFailed"}, {3, "writeTimeout"}, {4, "readTimeout"},
        {5, "deviceDisconnected"}, {6, "invalidArgument"}, {7, "unknown"},     {-1, "unknown"},
    };
    for (const auto& [value, name] : names)
        EXPECT_EQ (orn::serial::toString (static_cast<SerialError> (value)), name) << value;
}

TEST (Serial, ResultHoldsOneAlternative)
{
    const orn::Result<std::string, SerialError> value (std::string ("1.2.3"));
    ASSERT_TRUE (value.hasValue());
    EXPECT_EQ (value.value(), "1.2.3");
    // Asking for the alternative that is not held throws, so callers check hasValue or hasError
    // first.
    EXPECT_THROW ((void)value.error(), std::bad_variant_access);

    const orn::Result<std::string, SerialError> failure (orn::ErrorResult<SerialError>{SerialError::readTimeout});
    ASSERT_TRUE (failure.hasError());
    EXPECT_EQ (failure.error(), SerialError::readTimeout);
    EXPECT_EQ (failure.variant().index(), 1u);
    EXPECT_THROW ((void)failure.value(), std::bad_variant_access);
}

TEST (Serial, EmptyPortRefusesEveryOperation)
{
    // A moved-from Port holds nothing; it must answer with errors, not crash.
    Port port;
    const std::array<std::byte, 2> data{std::byte{1}, std::byte{2}};
    EXPECT_EQ (port.connect(), SerialError::portOpenFailed);
    EXPECT_FALSE (port.isConnected());
    EXPECT_EQ (port.send (data), SerialError::notConnected);
    // Arguments are checked before the connection: an empty payload or a zero length gives
    // invalidArgument even though the port is not connected either.
    EXPECT_EQ (port.send ({}), SerialError::invalidArgument);
    EXPECT_EQ (port.receive (24).error(), SerialError::notConnected);
    EXPECT_EQ (port.receive (0).error(), SerialError::invalidArgument);
    EXPECT_EQ (port.transact ({}, 24).error(), SerialError::invalidArgument);
    EXPECT_EQ (port.transact (data, 24).error(), SerialError::notConnected);
    EXPECT_EQ (port.path(), "");
    EXPECT_EQ (port.vendorId(), 0);
    // Disconnecting an empty port must do nothing.
    port.disconnect();

    // Moving an empty port out and back leaves both ends usable and still empty.
    Port other (std::move (port));
    EXPECT_FALSE (other.isConnected());
    port = std::move (other);
    EXPECT_EQ (port.description(), "");
}
