#pragma once

#include <memory>
#include <string>

#include "state/State.h"

/** Finds the command port, checks the model and logs both firmware versions. */
class DeviceDetectState final : public CloneableState<DeviceDetectState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Sends the command that switches the device into DFU mode. */
class EnterDfuState final : public CloneableState<EnterDfuState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Guides the user through the model's button sequence into DFU mode. */
class ManualDfuState final : public CloneableState<ManualDfuState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** The "Unsupported Device" page. */
class WrongModelState final : public CloneableState<WrongModelState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** The page shown while more than one supported device is attached: nothing is written until the owner leaves only
    the device to update connected. "Retry" enters a clone of the retry state, which checks again. */
class SeveralDevicesState final : public State
{
public:
    SeveralDevicesState (Engine* host, std::unique_ptr<State> retry);
    SeveralDevicesState (const SeveralDevicesState& other);
    SeveralDevicesState& operator= (const SeveralDevicesState&) = delete;

    std::unique_ptr<State> clone() const override;
    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::unique_ptr<State> retryState;
};
