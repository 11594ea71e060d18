/*
 * Puts a look at the computer's power supply between the owner's go-ahead and the write. Both
 * states own the write state that is to follow and hand clones of it on, so the check and the
 * charger page can alternate as often as needed without losing it. Enough power sets the engine's
 * write guard, and while that holds, beforeWrite() lets a write through without another check.
 */
#include "state/PowerStates.h"

#include <cmath>

#include "Pages.h"
#include "Power.h"
#include "state/Engine.h"

// write must not be null: copying this state and leaving it both call clone() on it.
PowerCheckState::PowerCheckState (Engine* host, std::unique_ptr<State> write)
    : State (host), writeState (std::move (write))
{
}

// A unique_ptr cannot be copied, so the write state is cloned, and the original and the copy own
// one each.
PowerCheckState::PowerCheckState (const PowerCheckState& other) : State (other), writeState (other.writeState->clone())
{
}

std::unique_ptr<State> PowerCheckState::clone() const
{
    return std::make_unique<PowerCheckState> (*this);
}

void PowerCheckState::enter() const
{
    engine->pages().showCheckPage ("Checking the power supply ...");
    auto* host = engine;
    host->addTask (
        [host]
        {
            const auto supply = power::readSupply();
            // The branch dereferences supply, so tooLowToWrite() may be true only for a supply
            // that could be read.
            if (power::tooLowToWrite (supply))
            {
                host->triggerWith (std::make_unique<PowerChecked> (supply->percentage));
                return;
            }
            // The guard is set before the event is triggered, so it is in place by the time the
            // write state is entered.
            host->guardWrites();
            host->triggerWith (std::make_unique<PowerChecked> (std::nullopt));
        });
}

std::unique_ptr<State> PowerCheckState::transition (const Event& event) const
{
    const auto* checked = dynamic_cast<const PowerChecked*> (&event);
    if (checked == nullptr)
        return nullptr;
    // Tests whether a charge was sent, not its value: a battery at 0 % still leads to the charger
    // page.
    if (checked->lowBattery)
        return std::make_unique<ChargerNeededState> (engine, writeState->clone(), *checked->lowBattery);
    // transition() is const and this state keeps its own write state, so a clone is handed out.
    return writeState->clone();
}

ChargerNeededState::ChargerNeededState (Engine* host, std::unique_ptr<State> write, double batteryPercent)
    : State (host), writeState (std::move (write)), percent (batteryPercent)
{
}

ChargerNeededState::ChargerNeededState (const ChargerNeededState& other)
    : State (other), writeState (other.writeState->clone()), percent (other.percent)
{
}

std::unique_ptr<State> ChargerNeededState::clone() const
{
    return std::make_unique<ChargerNeededState> (*this);
}

void ChargerNeededState::enter() const
{
    // Rounded down: a battery at 9.8 % is not shown as the 10 % it lacks.
    const auto shown = juce::String (static_cast<int> (std::floor (percent)));
    // Locals only once the page is shown: showing it may already have left this state.
    auto& pages = engine->pages();
    engine->pages().showStartPage (Pages::ImageStatus::Warning, "Connect the Charger",
                                   "The battery of this computer is at " + shown +
                                       " %. Connect the charger, then press \"Retry\".\n\n"
                                       "The update waits for the charger: a computer that switches off while the "
                                       "device is written can leave the device unusable until you run the update "
                                       "again.",
                                   "Retry");
    pages.runEnded ({RunEnd::Kind::ChargerNeeded, {}, "Connect the charger."});
}

std::unique_ptr<State> ChargerNeededState::transition (const Event& event) const
{
    // Retry leads to a new reading and not to the write, so the charger page comes back while the
    // battery stays too low.
    if (dynamic_cast<const ButtonClicked*> (&event) != nullptr)
        return std::make_unique<PowerCheckState> (engine, writeState->clone());
    return nullptr;
}

namespace flow
{

std::unique_ptr<State> beforeWrite (Engine* host, std::unique_ptr<State> write)
{
    if (host->writesGuarded())
        return write;
    return std::make_unique<PowerCheckState> (host, std::move (write));
}

} // namespace flow
