#pragma once

// What the stand-in flashing programs tell a virtual product: lines appended to a file next to the
// scenario file (the scenario's path followed by kToolEventsSuffix), one event a line.
//
//   leave <vid>:<pid> <image path>   dfu-util sent the leave request after writing the image at
//                                    <image path> to the DFU device <vid>:<pid> (lower-case hex):
//                                    the device now restarts in normal mode.

namespace tool_events
{

inline constexpr const char* kToolEventsSuffix = ".events";
inline constexpr const char* kLeave = "leave";

} // namespace tool_events
