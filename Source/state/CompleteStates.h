#pragma once

#include <optional>
#include <string>

#include "state/State.h"

/** The last page of a successful run. */
class FinishState final : public CloneableState<FinishState>
{
public:
    /** confirmedVersion: the MCU version the device reported after the write, shown on the page when known. */
    explicit FinishState (MainComponent* host, std::optional<std::string> confirmedVersion = std::nullopt)
        : CloneableState (host), version (std::move (confirmedVersion))
    {
    }

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::optional<std::string> version;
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
    InstallationDamaged = 7,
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

/** The toast and the failure page for damaged firmware files of the updater: Quit only, since only a reinstall
    mends them. */
std::unique_ptr<State> makeFilesDamagedFailure (MainComponent* host);

namespace text::english
{
/** The standard hint for failures where the device may simply be unplugged or off. */
inline constexpr const char* kConnectHint =
    "Make sure the device is powered on and connected to this computer with a USB cable, then try again.";

/** The hint of the damaged-installation page. */
inline constexpr const char* kReinstallHint =
    "The firmware files inside this updater are damaged or missing, so nothing was written to your device. "
    "Please reinstall the Korvan Firmware Updater.";

/** The hint when the device, after the write, still reports another firmware version than the one written. */
inline constexpr const char* kOldFirmwareHint =
    "The device still reports its old firmware after the update. Keep it connected and run the firmware update "
    "again.";

/** "E001" to "E008", or "E000" for a value outside the table. */
std::string getErrorCode (ErrorCode code);
std::string getErrorTitle (ErrorCode code);
} // namespace text::english
