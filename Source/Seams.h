#pragma once

#include <chrono>
#include <string>

#include <juce_core/juce_core.h>

namespace settings
{

/**
 * The waits and places the updater ships with that tests change, in one object: the flow's pauses and limits, the
 * DFU tool's listing pause, the run time limit of a flashing program and the firmware folders. The updater only
 * reads them (seams()); tests change them through testing_support::ScopedSeams (tests/support/ScopedSeams.h),
 * which puts every value back when its scope ends.
 *
 * The flow's worker threads read these values without a lock: they are changed only while no flow runs (before a
 * test starts the engine, and after it has stopped it), so starting and joining the worker orders every write
 * before the reads.
 */
struct Seams
{
    // The flow's tasks.
    /** Between the searches for the wireless module's port. */
    std::chrono::milliseconds espPortRetryPause{1000};
    /** After the enter-DFU command, before anything looks for the DFU-mode device. */
    std::chrono::milliseconds afterDfuCommand{3000};
    /** Between the passes of the driver check. */
    std::chrono::milliseconds driverCheckPause{1000};
    /** The driver check: with nothing on the bus this long, the device counts as switched off. */
    std::chrono::milliseconds poweredOffAfter{15000};
    /** The driver check: the overall limit for the DFU-mode device to appear. */
    std::chrono::milliseconds dfuDeviceLimit{120000};
    /** Between the first half's MCU version queries while the command port settles. */
    std::chrono::milliseconds mcuVersionRetryPause{1000};
    /** After the MCU write: between the version read-backs. */
    std::chrono::milliseconds verifyPause{1000};
    /** After the MCU write: how long the device may take to come back. */
    std::chrono::milliseconds verifyLimit{30000};

    // The wrappers.
    /** Between the DFU tool's listings while dfu::isDevicePresent() waits for the device. */
    std::chrono::milliseconds dfuListingPause{500};
    /** How long executeCmdAndGetOutput lets a program run before it kills it. */
    std::chrono::milliseconds runTimeLimit{120000};
    /** Firmware folders used in place of the application's own (bundle::getImagesFolder()); empty: the
        application's. */
    juce::File imagesFolder;
    /** A folder of flashing programs used in place of the application's own (bundle::getProgramsFolder());
        empty: the application's. */
    juce::File programsFolder;

    // The power guards.
    /** The D-Bus address of the system bus the power guards ask (the login manager, UPower); empty: the
        machine's own. */
    std::string systemBusAddress;

    friend bool operator== (const Seams&, const Seams&) = default;
};

/** The values in use: the shipped ones, unless a test has changed them. */
const Seams& seams();

namespace detail
{
/** The values in use, to change; only testing_support::ScopedSeams writes through it. */
Seams& writableSeams();
} // namespace detail

} // namespace settings
