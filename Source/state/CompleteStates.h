#pragma once

#include <optional>
#include <string>

#include "ErrorCode.h"
#include "Failure.h"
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
    /** retry: the state "Retry" enters a clone of; without one the page offers Quit only (what.retry is where
        failurePage took it from). */
    FailureState (Engine* host, std::unique_ptr<State> retry, Failure what);
    /** A page of a code and a hint alone, without toast. */
    FailureState (Engine* host, std::unique_ptr<State> retry, ErrorCode code, std::string hint);
    FailureState (const FailureState& other);

    std::unique_ptr<State> clone() const override;
    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

    /** The page body: the hint, the standard sentence, then "E00n: title". */
    std::string getBody() const;
    /** What the page reports: its code and hint, for a front end that reports them in its own words. */
    const Failure& getFailure() const { return failure; }

private:
    const std::unique_ptr<State> retryState;
    const Failure failure;
};

/** Shows the failure's toast and returns its page, whose "Retry" goes where the failure says: sameWrite enters
    writeAgain (the info page of the write that failed). */
std::unique_ptr<State> failurePage (Engine* host, const Failure& failure, std::unique_ptr<State> writeAgain = nullptr);
