#pragma once

#include "Pages.h"

namespace cli
{

inline constexpr int kUpdated = 0;
/** More than one supported device attached, or none at the place --device names. */
inline constexpr int kSeveralDevices = 20;
inline constexpr int kUnsupportedDevice = 21;
inline constexpr int kChargerNeeded = 22;
/** Options that cannot be run (sysexits' EX_USAGE). */
inline constexpr int kUsage = 64;
/** The window started without a display (EX_UNAVAILABLE). */
inline constexpr int kNoDisplay = 69;
/** A failure page with a code outside the table ("E000"): never taken for success (EX_SOFTWARE). */
inline constexpr int kUnknownFailure = 70;
/** Another updater is running: one device, one updater (EX_TEMPFAIL). */
inline constexpr int kAnotherInstance = 75;
/** Ended by a signal: 128 and its number, as a shell reports it (Ctrl-C: 130). */
inline constexpr int kSignalBase = 128;

/** The exit status of a run that ended so: 0 updated, n for the failure page "E00n". */
int exitStatus (const RunEnd& end);

} // namespace cli
