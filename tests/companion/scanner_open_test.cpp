// The companion's scan against the SANE test backend while another process
// has the scanner open for a moment, as the agent's data source does at
// each read: the scan waits for it rather than failing as busy.
#include "scanner_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "private_sane_configuration.h"
#include "scan_session.h"
#include "support/temp_folder.h"

namespace companion {
namespace {

// The test backend's lock for a device, as another process holds it.
class Holder {
public:
    explicit Holder(const std::string& lockPath) : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class ScannerOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
        world_.write("state.new", "device dev1\noption dev1 scan bool 0\n");
        std::filesystem::rename(world_ / "state.new", world_ / "state");
        ::setenv("VANTLE_SANE_TEST_STATE", (world_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (world_ / "config").c_str(), 1);
        request_.spoolParent = QString::fromStdString(world_ / "spool");
    }
    static std::size_t pagesOf(const ScanResult& result) { return result.pages ? result.pages->count() : 0; }
    std::string lock() const { return world_ / "state.dev1.lock"; }

    platform::testing::TempFolder world_;
    ScanSession session_;
    ScanRequest request_ = [] {
        ScanRequest request;
        request.device = "vantletest:dev1";
        return request;
    }();
};

TEST_F(ScannerOpen, ABriefHoldIsWaitedFor) {
    Holder holder(lock());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        holder.release();
    });
    session_.prepare();
    const ScanResult result = session_.run(request_, [](const ScanProgress&) {});
    releaser.join();
    EXPECT_EQ(result.error, ScanError::None);
    EXPECT_EQ(pagesOf(result), 1u);
}

TEST_F(ScannerOpen, AHoldThatLastsIsBusy) {
    Holder holder(lock());
    session_.prepare();
    const ScanResult result = session_.run(request_, [](const ScanProgress&) {});
    EXPECT_EQ(result.error, ScanError::Busy);
    EXPECT_EQ(pagesOf(result), 0u);
}

TEST_F(ScannerOpen, ACancelEndsTheWait) {
    Holder holder(lock());
    session_.prepare();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session_.cancel();
    });
    const auto began = std::chrono::steady_clock::now();
    const ScanResult result = session_.run(request_, [](const ScanProgress&) {});
    const auto waited = std::chrono::steady_clock::now() - began;
    canceller.join();
    EXPECT_EQ(result.error, ScanError::Cancelled) << "the wait ended by the cancel, not as busy";
    // Held for good, only the cancel can end the wait before the retries run out.
    EXPECT_LT(waited, kBusyRetryTime) << "the retries went on after the cancel";
    EXPECT_EQ(pagesOf(result), 0u);
}

}  // namespace
}  // namespace companion
