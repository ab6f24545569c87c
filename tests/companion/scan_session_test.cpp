// A job's scan against the SANE test backend, in this process: which pages
// it takes from which device, what it keeps when a page fails, and the
// pixels compared with what the backend sent.
#include "scan_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "private_sane_configuration.h"
#include "scan_pattern.h"
#include "support/temp_folder.h"

namespace companion {
namespace {

// The test pattern is 4 cells across and 3 down, so 24 by 18 pixels gives whole cells of 6 by 6
// with a clear centre to sample.
constexpr int kWidth = 24, kHeight = 18;  // small pages: the pattern's cells are what counts

// Every test gets a fresh fixture and so a state folder of its own. The order is fixed: SetUp()
// points the environment at that folder, plug() describes the device there, and only then may
// scan() open it.
class ScanWorld : public testing::Test {
protected:
    // Both variables belong to the whole process and outlive the test, so each test sets them
    // again for its own folder. A failed assertion here keeps the test body from running, so no
    // scan reaches a device outside the test backend.
    void SetUp() override {
        ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
        ::setenv("VANTLE_SANE_TEST_STATE", (world_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", world_.makeFolder("config").c_str(), 1);
    }

    // One device "dev", written whole as the backend's tool does.
    void plug(const std::string& device, const std::string& options = "") {
        // What is in `device` extends the device's own line, while `options` starts after the line
        // break and holds whole lines, each with its own line break at the end.
        world_.write("state.new", "device dev width=" + std::to_string(kWidth) + " height=" + std::to_string(kHeight) +
                                      " " + device + "\n" + options);
        // Renaming within one folder swaps the file in a single step, so a reader finds either the
        // old state or the new one, never half a line. It also lets a test call plug() again for
        // its next case.
        std::filesystem::rename(world_ / "state.new", world_ / "state");
    }

    // The request is taken by value because its device and spool folder are overwritten here; what
    // a caller puts in those two fields has no effect. Each call uses a new session, which is gone
    // when the result is examined, so the result's pages must outlive it. Without a `reports`
    // pointer, progress is ignored.
    ScanResult scan(ScanRequest request, int* reports = nullptr) {
        request.device = "vantletest:dev";
        request.spoolParent = QString::fromStdString(world_ / "spool");
        ScanSession session;
        session.prepare();
        return session.run(request, [reports](const ScanProgress&) {
            if (reports) ++*reports;
        });
    }

    // A result may carry no page store at all; that counts as zero pages, so failed scans can be
    // checked without touching a null pointer.
    static std::size_t pagesOf(const ScanResult& result) { return result.pages ? result.pages->count() : 0; }

    platform::testing::TempFolder world_;
};

// Each cell's centre shows the colour the backend sent for that page.
void expectPattern(const ScannedPage& page, int patternPage, bool grey = false, bool lineArt = false) {
    // A wrong size ends the check here, since the sampling below would otherwise read outside the
    // image. It returns from this function only; the calling test goes on.
    ASSERT_EQ(page.image.size(), QSize(kWidth, kHeight));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            // With 24 by 18 pixels the columns are sampled at x = 3, 9, 15 and 21 and the rows at
            // y = 3, 9 and 15, well away from the cell borders.
            const int x = column * kWidth / 4 + kWidth / 8, y = row * kHeight / 3 + kHeight / 6;
            const auto sent = vantle_test::patternColour(x, y, kWidth, kHeight, patternPage);
            const QColor got = page.image.pixelColor(x, y);
            if (lineArt) {
                // Line art has only black and white, so the pattern's grey is cut at 128: 127 must
                // come back as 0, and 128 as 255.
                EXPECT_EQ(got.red(), vantle_test::patternGrey(sent) < 128 ? 0 : 255) << x << "," << y;
            } else if (grey) {
                EXPECT_EQ(got.red(), vantle_test::patternGrey(sent)) << x << "," << y;
            } else {
                EXPECT_EQ(got, QColor(sent[0], sent[1], sent[2])) << x << "," << y;
            }
        }
}

// The line break at the end matters, because one test appends another option line directly to this
// text.
const std::string kSources = "option dev source string Flatbed settable choices=Flatbed,ADF\n";

TEST_F(ScanWorld, TheFeederIsReadUntilEmptyWheneverTheDeviceReadsFromIt) {
    struct Case {
        const char* what;
        std::string device, options, source;
        std::size_t pages;
    };
    // The last four cases share one device with both sources and differ only in the name asked
    // for, so the page count shows which source was chosen. With no name given, the device's
    // current source, Flatbed, decides.
    const std::vector<Case> cases{
        {"a sheet-fed device with no source option", "kind=sheetfed pages=3", "", "", 3},
        {"a device whose default source is its feeder", "pages=3",
         "option dev source string ADF settable choices=Flatbed,ADF\n", "", 3},
        {"a feeder configured by another name", "pages=3", kSources, "ADF Front", 3},
        {"a feeder configured in other case", "pages=3", kSources, "adf", 3},
        {"a flatbed: one page", "pages=3", kSources, "", 1},
        {"a flatbed asked for by name", "pages=3", kSources, "flatbed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plug(c.device, c.options);
        ScanRequest request;
        request.source = c.source;
        const ScanResult result = scan(request);
        EXPECT_EQ(result.error, ScanError::None) << result.detail;
        ASSERT_EQ(pagesOf(result), c.pages);
        // The feeder cases all expect three pages and the flatbed cases one, so the page count
        // also tells which value the flag must have.
        EXPECT_EQ(result.feeder, c.pages > 1);
        for (std::size_t i = 0; i < c.pages; ++i) expectPattern(result.pages->page(i), static_cast<int>(i));
    }
}

TEST_F(ScanWorld, SettingsTheDeviceDoesNotOfferAreRefusedNamingWhatItOffers) {
    struct Case {
        const char* what;
        std::string sources, source, mode;
        const char* words;
    };
    // "ADF Front" is accepted in the feeder test above because that device offers ADF; here the
    // device offers only Flatbed, so the same name must be refused.
    const std::vector<Case> cases{
        {"a source", kSources, "Transparency", "", "\"Flatbed\" and \"ADF\""},
        {"a feeder on a flatbed-only device", "option dev source string Flatbed settable choices=Flatbed\n",
         "ADF Front", "", "\"Flatbed\""},
        {"a mode", kSources, "", "Infrared", "\"Color\" and \"Gray\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plug("pages=3", c.sources + "option dev mode string Color settable choices=Color,Gray\n");
        ScanRequest request;
        request.source = c.source;
        request.mode = c.mode;
        const ScanResult result = scan(request);
        EXPECT_EQ(result.error, ScanError::SettingRefused);
        EXPECT_NE(result.detail.find(c.words), std::string::npos) << result.detail;
        EXPECT_EQ(pagesOf(result), 0u);
    }
    // A resolution it rounds scans, and says so.
    plug("", "option dev resolution int 300 settable choices=150,300,600\n");
    ScanRequest request;
    request.resolution = 500;
    const ScanResult rounded = scan(request);
    EXPECT_EQ(rounded.error, ScanError::None);
    ASSERT_EQ(pagesOf(rounded), 1u);
    // 500 is not on offer and lies 100 from 600 but 200 from 300. The page must carry the
    // resolution used, not the one asked for, since its size on paper depends on it.
    EXPECT_EQ(rounded.pages->page(0).dpi, 600);
    ASSERT_EQ(rounded.notes.size(), 1u);
    EXPECT_NE(rounded.notes[0].find("600 dpi"), std::string::npos) << rounded.notes[0];
}

TEST_F(ScanWorld, PagesScannedBeforeAFailureAreKept) {
    plug("kind=sheetfed pages=3 jampage=2");
    const ScanResult result = scan({});
    EXPECT_EQ(result.error, ScanError::Jammed);
    // The failed page is counted from 1 while stored pages are indexed from 0: page 2 jams, so
    // page 1 survives as index 0. A result can thus hold an error and pages at once.
    EXPECT_EQ(result.failedPage, 2);
    ASSERT_EQ(pagesOf(result), 1u);
    expectPattern(result.pages->page(0), 0);
}

TEST_F(ScanWorld, EveryShapeOfFrameGivesThePixelsSent) {
    struct Case {
        const char* device;
        const char* mode;
        bool grey, lineArt;
    };
    // The two flags choose how expectPattern() compares. The 16-bit cases are held to the same
    // expected values as the others, so their samples must arrive reduced to the 0 to 255 range.
    const std::vector<Case> cases{
        {"frames=three", "", false, false},     {"pad=5", "", false, false},
        {"depth=16", "", false, false},         {"depth=16 pad=3", "Gray", true, false},
        {"depth=1 pad=1", "Gray", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        plug(c.device, "option dev mode string Color settable\n");
        ScanRequest request;
        request.mode = c.mode;
        const ScanResult result = scan(request);
        EXPECT_EQ(result.error, ScanError::None) << result.detail;
        ASSERT_EQ(pagesOf(result), 1u);
        expectPattern(result.pages->page(0), 0, c.grey, c.lineArt);
    }
}

TEST_F(ScanWorld, ProgressIsReportedAFewTimesASecondHoweverSmallTheReads) {
    plug("kind=sheetfed pages=2 chunk=3");  // thousands of reads
    int reports = 0;
    const auto start = std::chrono::steady_clock::now();
    const ScanResult result = scan({}, &reports);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(pagesOf(result), 2u);
    // Not a speed check: however long the run took, at most one report per
    // interval beside the one at each page's start.
    const auto intervals = took / ScanSession::kProgressInterval;
    // Two reports are allowed for each of the two pages, plus one for each full interval and one
    // for the part the division drops. If four intervals fit in the run, the limit is 2 * 2 + 4 +
    // 1 = 9. The clock also covers preparing the session, which can only loosen the limit.
    EXPECT_LE(reports, 2 * 2 + intervals + 1) << "over " << std::chrono::duration<double>(took).count() << " s";
}

}  // namespace
}  // namespace companion
