#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include <juce_gui_basics/juce_gui_basics.h>

#include "cli/Options.h"

class Engine;
class State;

namespace cli
{

/** The program's entry point: the window, or a run without one, as the options ask (Options.h); usage errors get the
    usage on stderr and status 64. Returns the exit status. */
int startUpdater (int argc, char* argv[], juce::JUCEApplicationBase::CreateInstanceFunction createWindowApp);

/** The first state of a run, made with its engine. */
using FirstState = std::function<std::unique_ptr<State> (Engine*)>;

/**
 * One update without a window, on the calling thread as the message thread (its message manager must exist; no
 * display is needed): the flow from firstState, its pages as lines on out, until the finish page or a page the run
 * stops on. Ctrl-C (SIGINT), SIGTERM and a hang-up stop the run as closing the window does: the engine winds down
 * (the flashing program ended, the device and the inhibitor released) before the status, 128 and the signal, is
 * returned. Otherwise returns the run's exit status (ExitStatus.h).
 */
int runUpdate (const Options& options, std::ostream& out, const FirstState& firstState);

/** --list: the supported devices attached, with their model, place, mode, a Korvan's MCU version and the versions
    this updater carries for the model, as lines or JSON objects on out. Returns 0. */
int listDevices (const Options& options, std::ostream& out);

/** Before an update: with --device, the device at that place must be the only supported device attached, since the
    flow's look-ups cannot yet keep to one device of several; says why not on out and returns the status to end with,
    or nothing to go on. */
std::optional<int> checkChosenDevice (const Options& options, std::ostream& out);

} // namespace cli
