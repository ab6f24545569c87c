#include "source_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
    std::vector<std::string> problems;
    const SourceConfig config = readConfig(folder.write("c.conf",
                                                        "# mine\n"
                                                        "  device =  genesys:libusb:001:004  # the office one\n"
                                                        "read-interval-ms = 5\n"  // below the floor: kept default
                                                        "discovery-interval-ms = 2500\n"
                                                        "no equals sign\n"
                                                        "\n"
                                                        "devcie = other\n"
                                                        "discovery-interval-ms = soon\n"),
                                           &problems);
    EXPECT_EQ(config.device, "genesys:libusb:001:004");
    EXPECT_EQ(config.readIntervalMs, 1000);
    EXPECT_EQ(config.discoveryIntervalMs, 2500);
    // What was skipped is told, by line, for vantle-buttons to show.
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].rfind("line 3: read-interval-ms must be", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind("line 5: not \"key = value\"", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind("line 7: unknown key \"devcie\"", 0), 0u) << problems[2];
    EXPECT_EQ(problems[3].rfind("line 8: discovery-interval-ms must be", 0), 0u) << problems[3];

    problems.clear();
    readConfig(folder.makeFolder("a-folder.conf"), &problems);
    EXPECT_EQ(problems, std::vector<std::string>{"cannot be read"});
    problems.clear();
    readConfig(folder / "missing.conf", &problems);
    EXPECT_TRUE(problems.empty()) << "no file: the defaults, nothing wrong";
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
