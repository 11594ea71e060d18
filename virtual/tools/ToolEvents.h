#pragma once

// What the stand-in flashing programs tell a virtual product: lines appended to a file next to the
// scenario file (the scenario's path followed by kToolEventsSuffix), one event a line.
//
//   leave <vid>:<pid> <image path>   dfu-util sent the leave request after writing the image at
//                                    <image path> to the DFU device <vid>:<pid> (lower-case hex):
//                                    the device now restarts in normal mode.
//   esp-written <port path> <image path>
//                                    esptool wrote the images to the module at <port path> and left it;
//                                    <image path> is the application image (offset 0x10000).
//   esp-gone <port path>             esptool's serial port left the bus in the middle of a write (the
//                                    cable was pulled): the product whose ESP32-S3 port it is detaches it.

namespace tool_events
{

inline constexpr const char* kToolEventsSuffix = ".events";
inline constexpr const char* kLeave = "leave";
inline constexpr const char* kEspGone = "esp-gone";
inline constexpr const char* kEspWritten = "esp-written";

} // namespace tool_events
