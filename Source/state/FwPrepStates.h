#pragma once

#include <string>

#include "state/State.h"

/** The MCU update's start page. */
class StartUpdateFwState final : public CloneableState<StartUpdateFwState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** The start page of a device found in firmware update mode (an update that did not finish): its MCU firmware is
    written again; the wireless module is left as it is. */
class RecoverFirmwareState final : public CloneableState<RecoverFirmwareState>
{
public:
    RecoverFirmwareState (Engine* host, std::string version) : CloneableState (host), versionInfo (std::move (version))
    {
    }

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::string versionInfo;
};

/** Waits for the device to appear in DFU mode and checks its driver. */
class CheckUsbDriverState final : public CloneableState<CheckUsbDriverState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Installs the DFU driver where the system needs one. */
class InstallUsbDriverState final : public CloneableState<InstallUsbDriverState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};
