#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "Seams.h"

namespace settings
{

/** Every field, for a test's failure message. */
inline void PrintTo (const Seams& s, std::ostream* out)
{
    const auto ms = [] (std::chrono::milliseconds d) { return std::to_string (d.count()) + " ms"; };
    *out << "{espPortRetryPause " << ms (s.espPortRetryPause) << ", afterDfuCommand " << ms (s.afterDfuCommand)
         << ", driverCheckPause " << ms (s.driverCheckPause) << ", poweredOffAfter " << ms (s.poweredOffAfter)
         << ", dfuDeviceLimit " << ms (s.dfuDeviceLimit) << ", mcuVersionRetryPause " << ms (s.mcuVersionRetryPause)
         << ", verifyPause " << ms (s.verifyPause) << ", verifyLimit " << ms (s.verifyLimit) << ", dfuListingPause "
         << ms (s.dfuListingPause) << ", runTimeLimit " << ms (s.runTimeLimit) << ", imagesFolder \""
         << s.imagesFolder.getFullPathName().toStdString() << "\", programsFolder \""
         << s.programsFolder.getFullPathName().toStdString() << "\", systemBusAddress \"" << s.systemBusAddress
         << "\"}";
}

} // namespace settings

namespace testing_support
{

/**
 * Changes the updater's seams (settings::Seams) for one scope and puts back all of them, as they were when it was
 * made, when the scope ends:
 *
 *     const ScopedSeams seams;
 *     seams->runTimeLimit = 300ms;
 *
 * Change them only while no flow runs, and let the scope end only after the flow has stopped (a flow fixture keeps
 * its ScopedSeams as a member, ended after its TearDown has stopped the engine). Overrides nest: an inner one puts
 * back the outer one's values.
 */
class ScopedSeams
{
public:
    ScopedSeams() : saved (settings::seams()) {}
    ~ScopedSeams() { settings::detail::writableSeams() = saved; }

    ScopedSeams (const ScopedSeams&) = delete;
    ScopedSeams& operator= (const ScopedSeams&) = delete;

    /** The values in use, to change. */
    settings::Seams* operator->() const { return &settings::detail::writableSeams(); }
    settings::Seams& operator*() const { return settings::detail::writableSeams(); }

private:
    const settings::Seams saved;
};

} // namespace testing_support
