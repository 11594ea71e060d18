#pragma once

#include <string>

#include "state/State.h"

/** Waits for the DFU tool to list the device and reads the MCU image's version. */
class PrepareUpdateFwState final : public CloneableState<PrepareUpdateFwState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Info page: the device and the MCU firmware version to install. */
class WaitUpdateFwState final : public CloneableState<WaitUpdateFwState>
{
public:
    WaitUpdateFwState (Engine* host, std::string version) : CloneableState (host), versionInfo (std::move (version)) {}

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::string versionInfo;
};

/** Writes the MCU firmware with the DFU tool. */
class UpdateFwState final : public CloneableState<UpdateFwState>
{
public:
    UpdateFwState (Engine* host, std::string version) : CloneableState (host), versionInfo (std::move (version)) {}

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::string versionInfo;
};
