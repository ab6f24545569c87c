/*
 * Checks that scan settings survive conversion to the stored dictionary and back, and that
 * untouched defaults leave no scan key in it.
 */
#include <gtest/gtest.h>

#include "settings_store.h"

namespace companion {
namespace {

TEST(ScanSettings, KeptUnderKeysOfTheirOwnBesideTheAgents) {
    Settings s = defaultSettings();
    // Designated initialisers must follow the order in which ScanSettings declares its fields, so
    // reordering them there stops this from compiling.
    s.scan = ScanSettings{.device = "vantletest:dev1",
                          .resolution = 600,
                          .mode = "Gray",
                          .source = "ADF",
                          .page = "A5",
                          .format = "png",
                          .folder = "/tmp/out",
                          .compression = "lossless",
                          .quality = 70,
                          .ocr = "on",
                          .language = "deu+eng"};
    const auto dictionary = toDictionary(s);
    const auto* d = dictionary->as<platform::Dictionary>();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->objectForKey("ZK_JobMdlArray"));
    EXPECT_TRUE(d->objectForKey("VantleScan_Resolution"));
    const Settings back = fromDictionary(dictionary);
    EXPECT_EQ(back.scan.device, "vantletest:dev1");
    EXPECT_EQ(back.scan.resolution, 600);
    EXPECT_EQ(back.scan.mode, "Gray");
    EXPECT_EQ(back.scan.source, "ADF");
    EXPECT_EQ(back.scan.page, "A5");
    EXPECT_EQ(back.scan.format, "png");
    EXPECT_EQ(back.scan.folder, "/tmp/out");
    EXPECT_EQ(back.scan.compression, "lossless");
    EXPECT_EQ(back.scan.quality, 70);
    EXPECT_EQ(back.scan.ocr, "on");
    EXPECT_EQ(back.scan.language, "deu+eng");
    // The scan keys share the dictionary with the jobs, so the number of jobs must come through
    // unchanged as well.
    EXPECT_EQ(back.jobs.size(), s.jobs.size());
}

TEST(ScanSettings, DefaultsAddNoKey) {
    const auto dictionary = toDictionary(defaultSettings());
    for (const auto& [key, value] : dictionary->as<platform::Dictionary>()->entries) {
        const std::string name = platform::stringValue(key).value_or("");
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the key has the prefix. A key that is not a string is read as empty and passes.
        EXPECT_NE(name.rfind("VantleScan_", 0), 0u) << name;
    }
}

}  // namespace
}  // namespace companion
