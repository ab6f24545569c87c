/*
 * Checks how a USB port path is packed into a 32-bit location, and how a SANE device name is led
 * to that path through the busnum and devnum files of a made-up sysfs folder.
 */
#include "usb_location.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace sane_source {
namespace {

TEST(UsbLocation, PortPaths) {
    EXPECT_EQ(locationFromPortPath("1-2"), 0x01200000u);
    // The bus fills the top byte and each port one hex digit after it, from the left: bus 3 with
    // ports 1, 4, 2 gives 03 142000.
    EXPECT_EQ(locationFromPortPath("3-1.4.2"), 0x03142000u);
    EXPECT_EQ(locationFromPortPath("usb1"), 0u) << "a root hub";
    // Port 16 does not fit in one hex digit.
    EXPECT_EQ(locationFromPortPath("1-16"), 0u);
    EXPECT_EQ(locationFromPortPath("1-1.1.1.1.1.1"), 0x01111111u);
    EXPECT_EQ(locationFromPortPath("1-1.1.1.1.1.1.1"), 0u) << "deeper than the id holds";
    EXPECT_EQ(locationFromPortPath("1-"), 0u);
    EXPECT_EQ(locationFromPortPath("1-2.x"), 0u);
}

TEST(UsbLocation, FromTheSaneNameAndTheKernelsFolders) {
    platform::testing::TempFolder sysfs;
    for (const auto& [folder, bus, address] : {std::tuple{"usb1", "1", "1"}, std::tuple{"1-2", "1", "3"},
                                               std::tuple{"1-2.4", "1", "4"}, std::tuple{"2-2.4", "2", "4"}}) {
        sysfs.write(std::string(folder) + "/busnum", std::string(bus) + "\n");
        sysfs.write(std::string(folder) + "/devnum", std::string(address) + "\n");
    }
    sysfs.write("1-2.4:1.0/busnum", "1\n");  // an interface folder: never the device
    sysfs.write("1-2.4:1.0/devnum", "4\n");
    EXPECT_EQ(usbLocationId("genesys:libusb:001:004", sysfs.path()), 0x01240000u);
    // Address 4 exists on both buses, so the bus must match too.
    EXPECT_EQ(usbLocationId("epson2:libusb:002:004", sysfs.path()), 0x02240000u);
    EXPECT_EQ(usbLocationId("genesys:libusb:001:009", sysfs.path()), 0u) << "not in the kernel's list";
    EXPECT_EQ(usbLocationId("net:192.168.0.2:scanner", sysfs.path()), 0u);
    EXPECT_EQ(usbLocationId("genesys:libusb:001:004", sysfs / "missing"), 0u);
}

}  // namespace
}  // namespace sane_source
