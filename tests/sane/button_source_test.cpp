// The data source's worker against the SANE test backend, in this process:
// what one call receives must belong together.
#include "button_source.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "connect_status.h"
#include "private_sane_configuration.h"
#include "support/temp_folder.h"

namespace sane_source {
namespace {

struct Answer {
    std::int32_t status;
    std::uint32_t button;
    std::uint32_t location;
};

Answer call(ButtonSource& source) {
    Answer answer{};
    answer.status = source.status(&answer.button, &answer.location);
    return answer;
}

// Generous: a loaded machine or a sanitizer build only makes the wait longer.
template <typename Condition>
Answer waitFor(ButtonSource& source, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const Answer answer = call(source);
        if (condition(answer) || std::chrono::steady_clock::now() > deadline) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The backend reads its state file at every call: replaced whole, as its tool does.
void writeState(const platform::testing::TempFolder& world, const std::string& text) {
    world.write("state.new", text);
    std::filesystem::rename(world / "state.new", world / "state");
}

// The test backend's one device, at USB address 1:4 on port 1-2.4, no button pressed.
void plugUsbScanner(const platform::testing::TempFolder& world) {
    world.write("usb/1-2.4/busnum", "1\n");
    world.write("usb/1-2.4/devnum", "4\n");
    writeState(world, "device libusb:001:004\noption libusb:001:004 scan bool 0\n");
    ::setenv("VANTLE_SANE_TEST_STATE", (world / "state").c_str(), 1);
}

// Opens of a file in a folder watched for IN_OPEN so far (the test
// backend opens a device's lock file at each open of the device).
int opensOf(int watch, const std::string& name) {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && name == event->name) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    return opens;
}

TEST(ButtonSource, TheUsbLocationGoesWithTheDevice) {
    ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
    platform::testing::TempFolder world;
    plugUsbScanner(world);
    SourceConfig config;
    config.readIntervalMs = 300;
    config.discoveryIntervalMs = 50;
    // Never destroyed, as in the agent: its worker runs until the process ends.
    auto* source = new ButtonSource(config, world / "usb");
    source->start();

    const Answer ready = waitFor(*source, [](const Answer& a) { return a.status == kReady; });
    ASSERT_EQ(ready.status, kReady);
    EXPECT_EQ(ready.location, 0x01240000u);

    writeState(world, "");
    const Answer gone = waitFor(*source, [](const Answer& a) { return a.status != kReady; });
    EXPECT_EQ(gone.status, kNoScanner);
    EXPECT_EQ(gone.location, 0u) << "no scanner, so no location: not the one of the device that went";
}

// Unplugged, the scanner is still answered by its backend, with I/O errors.
// It is looked for again at the discovery interval (not at the first failed
// read), and is gone once SANE no longer lists it: no scanner, no location.
TEST(ButtonSource, AFailingDeviceIsGoneAtTheDiscoveryIntervalOnceNoLongerListed) {
    ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
    platform::testing::TempFolder world;
    plugUsbScanner(world);
    SourceConfig config;
    config.readIntervalMs = 50;
    config.discoveryIntervalMs = 2000;
    auto* source = new ButtonSource(config, world / "usb");
    const auto started = std::chrono::steady_clock::now();  // the first discovery comes after
    source->start();
    ASSERT_EQ(waitFor(*source, [](const Answer& a) { return a.status == kReady; }).status, kReady);

    writeState(world, "device libusb:001:004 open=io listed=no\n");
    const Answer gone = waitFor(*source, [](const Answer& a) {
        EXPECT_TRUE(a.status != kDeviceError || a.location == 0x01240000u) << "the device's location while it fails";
        return a.status != kReady && a.status != kDeviceError;
    });
    const auto seen = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(gone.status, kNoScanner);
    EXPECT_EQ(gone.location, 0u);
    EXPECT_GE(seen, std::chrono::milliseconds(config.discoveryIntervalMs)) << "not looked for at every failed read";
}

// SANE lists the device but cannot open it ("invalid argument": the test
// backend strips its own prefix once more, so it finds no such device). The
// device is chosen, as nothing else has buttons; looking for scanners again
// after each failed read would make every read a discovery.
TEST(ButtonSource, ADeviceListedButNeverOpenedIsLookedForAtTheDiscoveryInterval) {
    ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
    platform::testing::TempFolder world;
    writeState(world, "device vantletest:unopenable\ndevice quiet\n");
    ::setenv("VANTLE_SANE_TEST_STATE", (world / "state").c_str(), 1);
    // Each discovery opens every device, "quiet" too; its lock file tells each open.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, world.path().c_str(), IN_OPEN), 0);
    SourceConfig config;
    config.readIntervalMs = 50;
    config.discoveryIntervalMs = 60'000;
    auto* source = new ButtonSource(config, world / "usb");
    source->start();

    ASSERT_EQ(waitFor(*source, [](const Answer& a) { return a.status != kStarting; }).status, kNoScanner);
    // Many reads of the chosen device, each failing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(call(*source).status, kNoScanner);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(opensOf(watch, "state.quiet.lock"), 1) << "one discovery (at start) within the discovery interval";
    ::close(watch);
}

// Looking for the scanner opens it once, and that open is the first read:
// no second open a few milliseconds later, none of a device without buttons
// beyond its look.
TEST(ButtonSource, TheFirstLookIsTheFirstRead) {
    ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
    platform::testing::TempFolder world;
    writeState(world, "device quiet\ndevice dev1\noption dev1 scan bool 0\n");
    ::setenv("VANTLE_SANE_TEST_STATE", (world / "state").c_str(), 1);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, world.path().c_str(), IN_OPEN), 0);
    SourceConfig config;
    config.readIntervalMs = 600'000;  // no read after the first within the test
    config.discoveryIntervalMs = 600'000;
    auto* source = new ButtonSource(config, world / "usb");
    source->start();
    ASSERT_EQ(waitFor(*source, [](const Answer& a) { return a.status != kStarting; }).status, kReady);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opensOf(watch, "state.dev1.lock"), 1);
    ::close(watch);
}

// Each open takes a moment (a backend that initialises the chip). A caller
// that calls in a burst meanwhile is told what was read, never that the
// backend is not answering: that takes the worker staying away for seconds.
TEST(ButtonSource, ABurstOfCallsDuringASlowReadIsNotAStall) {
    ASSERT_TRUE(sane_test::privateSaneConfiguration()) << "SANE_CONFIG_DIR must list only the test backend";
    platform::testing::TempFolder world;
    writeState(world, "device slow open-ms=300\noption slow scan bool 0\n");
    ::setenv("VANTLE_SANE_TEST_STATE", (world / "state").c_str(), 1);
    SourceConfig config;
    config.readIntervalMs = 100;
    auto* source = new ButtonSource(config, world / "usb");
    source->start();
    ASSERT_EQ(waitFor(*source, [](const Answer& a) { return a.status == kReady; }).status, kReady);

    // Most of this time the worker is inside an open.
    int calls = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
         std::chrono::steady_clock::now() < until; ++calls)
        ASSERT_EQ(call(*source).status, kReady) << "call " << calls;
    EXPECT_GT(calls, 100);
}

}  // namespace
}  // namespace sane_source
