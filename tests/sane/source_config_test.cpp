/*
 * Runs readConfig on files written to a temporary folder and compares the settings it returns with
 * the problems it reports. A line that cannot be used leaves its setting as it was and adds one
 * problem, while a missing file adds none. The last test sets environment variables to see where
 * configPath looks.
 */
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
    EXPECT_EQ(config.readIntervalMs, 500);
    EXPECT_EQ(config.discoveryIntervalMs, 10000);
    EXPECT_TRUE(config.extraButtons.empty());
}

TEST(SourceConfig, KeysCommentsAndBadValues) {
    platform::testing::TempFolder folder;
    std::vector<std::string> problems;
    const SourceConfig config = readConfig(folder.write("c.conf",
                                                        "# mine\n"
                                                        "  device =  genesys:libusb:001:004  # the office one\n"
                                                        "interval = 50\n"  // below the floor: kept default
                                                        "discovery-interval-ms = 2500\n"
                                                        "no equals sign\n"
                                                        "\n"
                                                        "devcie = other\n"
                                                        "discovery-interval-ms = soon\n"
                                                        "interval = 60000\n"  // above the ceiling
                                                        "extra-buttons = power-save, button 9 ,,top-edge\n"),
                                           &problems);
    // The spaces around the value and the comment after it are dropped, while the colons stay.
    EXPECT_EQ(config.device, "genesys:libusb:001:004");
    // Both 50 and 60000 are refused, so the default stands.
    EXPECT_EQ(config.readIntervalMs, 500);
    EXPECT_EQ(config.discoveryIntervalMs, 2500);
    // Names are split at commas only, so "button 9" keeps its inner space, and the empty entry
    // between two commas vanishes.
    EXPECT_EQ(config.extraButtons, (std::vector<std::string>{"power-save", "button 9", "top-edge"}));
    // What was skipped is told, by line, for vantle-buttons to show.
    ASSERT_EQ(problems.size(), 5u);
    // A search with rfind from position 0 can match only at the start, so these checks fix how
    // each message begins and leave its ending free.
    EXPECT_EQ(problems[0].rfind("line 3: interval must be a whole number of milliseconds from 100 to 2000", 0), 0u)
        << problems[0];
    EXPECT_EQ(problems[1].rfind("line 5: not \"key = value\"", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind("line 7: unknown key \"devcie\"", 0), 0u) << problems[2];
    EXPECT_EQ(problems[3].rfind("line 8: discovery-interval-ms must be", 0), 0u) << problems[3];
    EXPECT_EQ(problems[4].rfind("line 9: interval must be", 0), 0u) << problems[4];

    // The older name of the interval is still read.
    EXPECT_EQ(readConfig(folder.write("old.conf", "read-interval-ms = 250\n")).readIntervalMs, 250);
    // The ceiling itself is accepted.
    EXPECT_EQ(readConfig(folder.write("new.conf", "interval = 2000\n")).readIntervalMs, 2000);

    problems.clear();
    // A folder exists at this path but has no text to read, which is reported, unlike a path where
    // nothing exists.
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
    // A relative XDG_CONFIG_HOME is passed over in favour of .config under HOME.
    EXPECT_EQ(configPath(), "/home/u/.config/vantle/sane-buttons.conf");
}

}  // namespace
}  // namespace sane_source
