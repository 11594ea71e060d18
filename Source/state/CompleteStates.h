#pragma once

#include <string>

#include "state/State.h"

/** The last page of a successful run. */
class FinishState final : public CloneableState<FinishState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

enum class ErrorCode : int
{
    WirelessModuleNotDetected = 0,
    DeviceNotDetected = 1,
    WirelessModuleUpdateFailed = 2,
    UsbDriverInstallFailed = 3,
    DfuDeviceNotDetected = 4,
    FirmwareUpdateFailed = 5,
    FirmwareNewerThanUpdater = 6,
};

/** The failure page: a hint, the error code and its title, and Retry (into a clone) or Quit. */
class FailureState final : public State
{
public:
    FailureState (MainComponent* host, std::unique_ptr<State> retry, ErrorCode code, std::string hint);
    FailureState (const FailureState& other);

    std::unique_ptr<State> clone() const override;
    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

    /** The page body: the hint, the standard sentence, then "E00n: title". */
    std::string getBody() const;

private:
    const std::unique_ptr<State> retryState;
    const ErrorCode errorCode;
    const std::string message;
};

namespace text::english
{
/** The standard hint for failures where the device may simply be unplugged or off. */
inline constexpr const char* kConnectHint =
    "Make sure the device is powered on and connected to this computer with a USB cable, then try again.";

/** "E001" to "E007", or "E000" for a value outside the table. */
std::string getErrorCode (ErrorCode code);
std::string getErrorTitle (ErrorCode code);
} // namespace text::english
