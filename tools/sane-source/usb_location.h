// The USB location id of a SANE device: bus in the top byte, then one hub
// port per 4 bits ("1-2.3" is 0x01230000), as the platform's own location ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sane_source {

// From a name holding "libusb:BBB:DDD" (bus and device address) and the
// kernel's USB device folders under `sysfsDevices` (normally
// /sys/bus/usb/devices), which tell the device's ports. 0 when either is
// missing.
std::uint32_t usbLocationId(std::string_view saneName, const std::string& sysfsDevices);

// "1-2.3" -> 0x01230000; 0 for anything else (a root hub, a port past 15,
// more than six levels).
std::uint32_t locationFromPortPath(std::string_view path);

}  // namespace sane_source
