#include "button_source.h"

#include <sane/sane.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "connect_status.h"
#include "sane_device.h"
#include "usb_location.h"

namespace sane_source {

namespace {

// How long before the agent's call a read starts, besides the read itself.
constexpr std::chrono::nanoseconds kReadLead = std::chrono::milliseconds(100);

// One word, so a call never pairs one read's status with another's location:
// the location in the top half, then the button (below 10000) in 24 bits,
// the connect status (from -1 to 5) in the low byte.
constexpr std::uint64_t pack(std::int32_t status, std::uint32_t button, std::uint32_t location) {
    return (static_cast<std::uint64_t>(location) << 32) | (static_cast<std::uint64_t>(button & 0xffffffu) << 8) |
           static_cast<std::uint8_t>(status);
}

}  // namespace

ButtonSource::ButtonSource(SourceConfig config, std::string sysfsUsbDevices)
    : config_(std::move(config)), sysfsUsbDevices_(std::move(sysfsUsbDevices)), snapshot_(pack(kStarting, 0, 0)) {
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
}

void ButtonSource::start() {
    std::thread([this] { run(); }).detach();
}

std::int32_t ButtonSource::status(std::uint32_t* buttonStatus, std::uint32_t* usbLocationID) noexcept {
    const std::uint32_t call = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
    lastCallTicks_.store(cpuTicks(), std::memory_order_relaxed);
    const std::uint64_t snapshot = snapshot_.load(std::memory_order_acquire);
    std::int32_t connect = static_cast<std::int8_t>(snapshot & 0xff);
    std::uint32_t button = static_cast<std::uint32_t>(snapshot >> 8) & 0xffffffu;
    if (inBackend_.load(std::memory_order_acquire) &&
        call - callsWhenEntered_.load(std::memory_order_relaxed) > kReadsBeforeNotAnswering) {
        connect = kNotAnswering;
        button = 0;
    }
    if (button) delivered_.store(button, std::memory_order_release);
    if (buttonStatus) *buttonStatus = button;
    if (usbLocationID) *usbLocationID = static_cast<std::uint32_t>(snapshot >> 32);
    return connect;
}

// No scanner, no location: not the one of a device that went away.
void ButtonSource::publish(std::int32_t status, std::uint32_t button) {
    snapshot_.store(pack(status, button, status == kNoScanner ? 0 : location_), std::memory_order_release);
}

// A press stays shown until the agent has received it, however short it was:
// a press read once and gone by the next read still reaches one poll.
void ButtonSource::handleRead(std::int32_t status, std::uint32_t button) {
    if (status != kReady) {
        shownButton_ = 0;
        publish(status, 0);
        return;
    }
    if (button && button != shownButton_) {
        delivered_.store(0, std::memory_order_release);
        shownButton_ = button;
    } else if (!button && shownButton_ && delivered_.load(std::memory_order_acquire) == shownButton_) {
        shownButton_ = 0;
    }
    publish(kReady, shownButton_);
}

void ButtonSource::enterBackend() {
    callsWhenEntered_.store(calls_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    inBackend_.store(true, std::memory_order_release);
}

void ButtonSource::leaveBackend() {
    inBackend_.store(false, std::memory_order_release);
}

void ButtonSource::run() {
    using Clock = std::chrono::steady_clock;
    SANE_Int version = 0;
    enterBackend();
    const bool initialised = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    leaveBackend();
    if (!initialised) {
        publish(kNoScanner, 0);
        return;
    }
    std::string device;
    bool wasRead = false;  // the device answered since it was found
    bool failing = false;  // its last read failed in a way an unplugged scanner can answer
    Clock::time_point nextDiscovery = Clock::now();
    for (;;) {
        if ((device.empty() || failing) && Clock::now() >= nextDiscovery) {
            // Costly (seconds on some backends): at start, after the device
            // went away, and then only every so often while none is there or
            // while the device fails. Some backends answer an unplugged
            // scanner with I/O errors: it is gone once SANE no longer lists
            // it; while listed, it stays the device and its error is shown.
            enterBackend();
            const std::vector<std::string> devices = localDevices();
            if (!device.empty() && std::ranges::find(devices, device) == devices.end()) device.clear();
            const bool chosen = device.empty();
            if (chosen) device = chooseDevice(devices, config_.device);
            leaveBackend();
            nextDiscovery = Clock::now() + std::chrono::milliseconds(config_.discoveryIntervalMs);
            if (chosen) location_ = device.empty() ? 0 : usbLocationId(device, sysfsUsbDevices_);
            if (device.empty()) handleRead(kNoScanner, 0);
        }
        std::chrono::nanoseconds readTime{0};
        if (!device.empty()) {
            const auto started = Clock::now();
            enterBackend();
            const ButtonRead read = readButtons(device);
            leaveBackend();
            readTime = Clock::now() - started;
            handleRead(read.status, read.button);
            // Gone: look again at once (it may come back under another name),
            // then at the discovery interval. A device that SANE lists but
            // that was never read waits for the interval, or every read
            // would be a discovery.
            if (read.status == kNoScanner) {
                device.clear();
                if (wasRead) nextDiscovery = Clock::now();
            }
            wasRead = read.status != kNoScanner;
            // Busy (a scan running) and denied are answers of a device that
            // is there: no need to look for it, least of all during a scan.
            failing = read.status == kDeviceError;
        }
        // Just before the agent's next call when its calls are steady, so a
        // press waits for one call at most; else on the fixed interval.
        const std::uint32_t calls = calls_.load(std::memory_order_relaxed);
        const std::uint64_t lastCall = lastCallTicks_.load(std::memory_order_relaxed);
        const auto now = Clock::now();
        callTiming_.observe(now.time_since_epoch().count(), cpuTicks(), calls, lastCall);
        const std::int64_t next =
            callTiming_.nextReadNs(now.time_since_epoch().count(),
                                   std::chrono::nanoseconds(std::chrono::milliseconds(config_.readIntervalMs)).count(),
                                   (kReadLead + readTime).count());
        std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(next)));
    }
}

}  // namespace sane_source
