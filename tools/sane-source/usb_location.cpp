/*
 * Works out a scanner's USB location id from its SANE name. usbLocationId takes the bus and device
 * address from the name, finds the sysfs folder whose busnum and devnum match, and passes the
 * folder's name, which spells out the port path, to locationFromPortPath. Each failure along the
 * way ends in 0.
 */
#include "usb_location.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace sane_source {

namespace {

bool parseNumber(std::string_view text, int* out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return error == std::errc() && end == text.data() + text.size();
}

// A missing or unreadable file gives -1, which cannot equal a device address, as that is parsed
// from digits alone.
int readNumberFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    int value = -1;
    if (!(in >> value)) return -1;
    return value;
}

}  // namespace

std::uint32_t locationFromPortPath(std::string_view path) {
    const auto dash = path.find('-');
    if (dash == std::string_view::npos) return 0;
    int bus = 0;
    if (!parseNumber(path.substr(0, dash), &bus) || bus < 1 || bus > 255) return 0;
    std::uint32_t location = static_cast<std::uint32_t>(bus) << 24;
    std::string_view ports = path.substr(dash + 1);
    // The first port goes in bits 20 to 23 and each further one 4 bits lower: "1-2.3" gives
    // 0x01000000 | 0x00200000 | 0x00030000. After six ports the shift is -4, so a seventh is
    // refused.
    int shift = 20;
    while (!ports.empty()) {
        const auto dot = ports.find('.');
        int port = 0;
        if (shift < 0 || !parseNumber(ports.substr(0, dot), &port) || port < 1 || port > 15) return 0;
        location |= static_cast<std::uint32_t>(port) << shift;
        shift -= 4;
        ports = dot == std::string_view::npos ? std::string_view{} : ports.substr(dot + 1);
    }
    // An unmoved shift means no port followed the dash.
    return shift == 20 ? 0 : location;
}

std::uint32_t usbLocationId(std::string_view saneName, const std::string& sysfsDevices) {
    const auto at = saneName.find("libusb:");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = saneName.substr(at + 7);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return 0;
    int bus = 0, address = 0;
    std::string_view addressText = rest.substr(colon + 1);
    // Cuts off whatever follows the digits, since parseNumber refuses trailing text. Leading zeros
    // are harmless: "004" parses as 4 and matches a devnum of 4.
    addressText = addressText.substr(0, addressText.find_first_not_of("0123456789"));
    if (!parseNumber(rest.substr(0, colon), &bus) || !parseNumber(addressText, &address)) return 0;

    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty loop and so 0.
    for (const auto& entry : std::filesystem::directory_iterator(sysfsDevices, ec)) {
        const std::string folder = entry.path().filename().string();
        if (folder.find(':') != std::string::npos) continue;  // an interface, not a device
        if (readNumberFile(entry.path() / "busnum") == bus && readNumberFile(entry.path() / "devnum") == address)
            return locationFromPortPath(folder);
    }
    return 0;
}

}  // namespace sane_source
