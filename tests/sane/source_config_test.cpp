#include "source_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.h"

namespace sane_source {
namespace {

TEST(SourceConfig, DefaultsWithoutAFile) {
    const SourceConfig config = readConfig("/nonexistent/sane-buttons.conf");
    EXPECT_EQ(config.device, "");
    EXPECT_EQ(config.readIntervalMs, 1000);
    EXPECT_EQ(config.discoveryIntervalMs, 10000);
}

TEST(SourceConfig, KeysCommentsAndBadValues) {
    platform::testing::TempFolder folder;
    const SourceConfig config = readConfig(folder.write("c.conf",
                                                        "# mine\n"
                                                        "  device =  genesys:libusb:001:004  # the office one\n"
                                                        "read-interval-ms = 5\n"  // below the floor: kept default
                                                        "discovery-interval-ms = 2500\n"
                                                        "no equals sign\n"
                                                        "unknown = 1\n"));
    EXPECT_EQ(config.device, "genesys:libusb:001:004");
    EXPECT_EQ(config.readIntervalMs, 1000);
    EXPECT_EQ(config.discoveryIntervalMs, 2500);
}

TEST(SourceConfig, PathFollowsXdg) {
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_EQ(configPath(), "/x/config/vantle/sane-buttons.conf");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(configPath(), "/home/u/.config/vantle/sane-buttons.conf");
}

}  // namespace
}  // namespace sane_source
