#pragma once

#include <string>

#include "state/State.h"

/** Connect page: the flow's first state. */
class StartUpdateCoreState final : public CloneableState<StartUpdateCoreState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Identifies the model, stops an MCU downgrade and probes the wireless module. */
class PrepareUpdateCoreState final : public CloneableState<PrepareUpdateCoreState>
{
public:
    using CloneableState::CloneableState;

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;
};

/** Info page: the device and the wireless module version to install. */
class WaitUpdateCoreState final : public CloneableState<WaitUpdateCoreState>
{
public:
    WaitUpdateCoreState (Engine* host, std::string version) : CloneableState (host), versionInfo (std::move (version))
    {
    }

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::string versionInfo;
};

/** Writes the wireless module with the ESP tool. */
class UpdateCoreState final : public CloneableState<UpdateCoreState>
{
public:
    UpdateCoreState (Engine* host, std::string version) : CloneableState (host), versionInfo (std::move (version)) {}

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::string versionInfo;
};
