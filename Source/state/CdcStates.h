#pragma once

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
