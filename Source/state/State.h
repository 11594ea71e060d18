#pragma once

#include <memory>
#include <string>

#include "Failure.h"

class Engine;

/** Something that happened: a button press or the end of a task. Owned by the event queue. */
class Event
{
public:
    virtual ~Event() = default;
};

class ButtonClicked final : public Event
{
};

/** A task's step is done, and the flow goes on. (success and message are for the tests' own states: every failure
    of the updater's tasks is a Failed event.) */
class TaskFinished final : public Event
{
public:
    explicit TaskFinished (bool ok = true, std::string text = {}) : success (ok), message (std::move (text)) {}

    const bool success;
    const std::string message;
};

/** The run ends on the failure page. */
class Failed final : public Event
{
public:
    explicit Failed (Failure what) : failure (std::move (what)) {}

    const Failure failure;
};

/** A preparation found the device and the version to install. */
class PrepFinished final : public Event
{
public:
    explicit PrepFinished (std::string info) : versionInfo (std::move (info)) {}

    const std::string versionInfo;
};

/** The device is in update mode, but no driver lets the DFU tool reach it yet. */
class DriverNeeded final : public Event
{
};

/** The enter-DFU command did not reach the device: the owner switches it by the buttons. */
class DfuCommandNotDelivered final : public Event
{
};

class WrongModelDetected final : public Event
{
};

/** No model shows itself in normal mode, but one model's MCU is on the bus in firmware update (DFU) mode, as an
    update that did not finish leaves it. versionInfo: the MCU image's version. */
class FoundInUpdateMode final : public Event
{
public:
    explicit FoundInUpdateMode (std::string version) : versionInfo (std::move (version)) {}

    const std::string versionInfo;
};

/** More than one supported device is attached (any model, normal or update mode): the updater cannot tell which one
    the owner means, so nothing is written. */
class SeveralDevicesAttached final : public Event
{
};

/** The device is already in firmware update mode: the enter-DFU command is not needed. */
class AlreadyInUpdateMode final : public Event
{
};

/** After the MCU image was written, the device came back in normal mode and reported its MCU version. */
class VersionReadBack final : public Event
{
public:
    VersionReadBack (std::string reported, bool matches) : version (std::move (reported)), matchesImage (matches) {}

    const std::string version;
    const bool matchesImage;
};

/** One step of the wizard. States never change after construction; a new step is a new state. */
class State
{
public:
    explicit State (Engine* host) : engine (host) {}
    virtual ~State() = default;

    virtual std::unique_ptr<State> clone() const = 0;

    /** Shows the state's page and, where the state waits for a job, posts it with addTask. */
    virtual void enter() const = 0;

    virtual void leave() const {}

    /** The next state for this event, or null to stay. */
    virtual std::unique_ptr<State> transition (const Event& event) const = 0;

protected:
    State (const State&) = default;

    Engine* const engine;
};

/** Clone for states whose fields are all copyable. */
template <typename Derived> class CloneableState : public State
{
public:
    using State::State;

    std::unique_ptr<State> clone() const override
    {
        return std::make_unique<Derived> (static_cast<const Derived&> (*this));
    }
};
