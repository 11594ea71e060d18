#pragma once

#include <memory>
#include <optional>

#include "state/State.h"

/** The power supply was read before a write: lowBattery holds the battery's charge when it is too low to write. */
class PowerChecked final : public Event
{
public:
    explicit PowerChecked (std::optional<double> low) : lowBattery (low) {}

    const std::optional<double> lowBattery;
};

/** Before the first write of a run: reads the power supply; with enough power, keeps the computer from sleeping
    and enters the write. */
class PowerCheckState final : public State
{
public:
    PowerCheckState (Engine* host, std::unique_ptr<State> write);
    PowerCheckState (const PowerCheckState& other);

    std::unique_ptr<State> clone() const override;
    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::unique_ptr<State> writeState;
};

/** The computer runs on a low battery: asks for the charger. Retry reads the power supply again; nothing is written
    meanwhile. */
class ChargerNeededState final : public State
{
public:
    ChargerNeededState (Engine* host, std::unique_ptr<State> write, double batteryPercent);
    ChargerNeededState (const ChargerNeededState& other);

    std::unique_ptr<State> clone() const override;
    void enter() const override;
    std::unique_ptr<State> transition (const Event& event) const override;

private:
    const std::unique_ptr<State> writeState;
    const double percent;
};

namespace flow
{
/** The state that leads into write: write itself within a run whose writes have begun, else the power check
    before it. */
std::unique_ptr<State> beforeWrite (Engine* host, std::unique_ptr<State> write);
} // namespace flow
