#pragma once

#include <optional>
#include <string>

#include "ErrorCode.h"
#include "state/State.h"

/** The last page of a successful run. */
class FinishState final : public CloneableState<FinishState>
{
public:
    /** confirmedVersion: the MCU version the device reported after the write, shown on the page when known. */
    explicit FinishState (Engine* host, std::optional<std::string> confirmedVersion = std::nullopt)
        : CloneableState (host), version (std::move (confirmedVersion))
    {
    }

    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::optional<std::string> version;
};

/** The failure page: a hint, the error code and its title, and Retry (into a clone) or Quit. */
class FailureState final : public State
{
public:
    FailureState (Engine* host, std::unique_ptr<State> retry, ErrorCode code, std::string hint);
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
std::unique_ptr<State> makeFilesDamagedFailure (Engine* host);
