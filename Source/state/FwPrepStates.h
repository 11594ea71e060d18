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

namespace text::english
{
std::string getFwUpdateDescription();
}
