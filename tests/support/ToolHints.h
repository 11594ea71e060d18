#pragma once

// The four hints a failed flashing program's output can give the user, written out once for every test (and
// the tool-error fuzz target) that expects one. They are the expected texts, so they are literals here and never
// taken from the code that classifies the output.

namespace testing_support
{

inline constexpr const char* kBusyHint =
    "Another program may be using the device. Close any other app that connects to it (for example the Lumet / "
    "Quillon FX app), unplug and replug the USB cable, then try again. If it keeps happening, restart your computer "
    "and try once more.";

inline constexpr const char* kNotDetectedHint =
    "The device was not detected. Use a known-good USB data cable connected directly to the computer (avoid USB "
    "hubs or docks), restart the device and re-enter update mode (hold the power and pair buttons until the power "
    "LED breathes white), then try again.";

inline constexpr const char* kNotInUpdateModeHint =
    "The device is not in update mode. Restart the device and re-enter update mode (hold the power and pair "
    "buttons until the power LED breathes white), then try again.";

inline constexpr const char* kIncompleteHint =
    "The update did not complete. Keep the device connected with a good data cable (directly, no USB hub), restart "
    "the device, re-enter update mode, and run the update again. If it still fails, restart your computer; if the "
    "problem persists, contact support with the log.";

} // namespace testing_support
