#include "button_source.h"

#include <sane/sane.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "connect_status.h"
#include "sane_device.h"
#include "usb_location.h"

namespace sane_source {

namespace {

// One word, so a call never pairs one read's status with another's location:
// the location in the top half, then the button (below 10000) in 24 bits,
// the connect status (from -1 to 5) in the low byte.
constexpr std::uint64_t pack(Shown shown, std::uint32_t location) {
    return (static_cast<std::uint64_t>(location) << 32) | (static_cast<std::uint64_t>(shown.button & 0xffffffu) << 8) |
           static_cast<std::uint8_t>(shown.status);
}

constexpr Shown unpack(std::uint64_t word) {
    return {static_cast<std::int8_t>(word & 0xff), static_cast<std::uint32_t>(word >> 8) & 0xffffffu};
}

// The kernel's coarse monotonic clock: read from the vDSO page, never a
// system call, a few milliseconds fine; enough to tell seconds.
std::int64_t coarseNowNs() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

ButtonSource::ButtonSource(SourceConfig config, std::string sysfsUsbDevices)
    : config_(std::move(config)),
      sysfsUsbDevices_(std::move(sysfsUsbDevices)),
      snapshot_(pack({kStarting, 0}, 0)),
      received_(pack({kStarting, 0}, 0)) {
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
}

void ButtonSource::start() {
    std::thread([this] { run(); }).detach();
}

std::int32_t ButtonSource::status(std::uint32_t* buttonStatus, std::uint32_t* usbLocationID) noexcept {
    const std::uint64_t snapshot = snapshot_.load(std::memory_order_acquire);
    Shown shown = unpack(snapshot);
    const std::int64_t entered = enteredNs_.load(std::memory_order_acquire);
    if (entered >= 0 &&
        coarseNowNs() - entered >= std::chrono::duration_cast<std::chrono::nanoseconds>(kNotAnsweringAfter).count())
        shown = {kNotAnswering, 0};
    received_.store(pack(shown, 0), std::memory_order_release);
    if (buttonStatus) *buttonStatus = shown.button;
    if (usbLocationID) *usbLocationID = static_cast<std::uint32_t>(snapshot >> 32);
    return shown.status;
}

// No scanner, no location: not the one of a device that went away.
void ButtonSource::publish(Shown shown) {
    snapshot_.store(pack(shown, shown.status == kNoScanner ? 0 : location_), std::memory_order_release);
}

void ButtonSource::show(const ButtonRead& read) {
    publish(presses_.onRead(read, unpack(received_.load(std::memory_order_acquire))));
}

void ButtonSource::enterBackend() noexcept {
    enteredNs_.store(coarseNowNs(), std::memory_order_release);
}

void ButtonSource::leaveBackend() noexcept {
    enteredNs_.store(-1, std::memory_order_release);
}

void ButtonSource::run() {
    using Clock = std::chrono::steady_clock;
    SANE_Int version = 0;
    enterBackend();
    const bool initialised = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    leaveBackend();
    if (!initialised) {
        publish({kNoScanner, 0});
        return;
    }
    const auto interval = std::chrono::milliseconds(config_.readIntervalMs);
    const auto discoveryInterval = std::chrono::milliseconds(config_.discoveryIntervalMs);
    std::string device;
    bool hasButtons = false;  // else chosen for want of another: looked for at the discovery interval
    bool wasRead = false;     // the device answered since it was found
    bool failing = false;     // its last read failed in a way an unplugged scanner can answer
    Clock::time_point nextDiscovery = Clock::now();
    Clock::time_point nextRead = Clock::now();
    for (;;) {
        std::optional<ButtonRead> read;
        if ((device.empty() || failing || !hasButtons) && Clock::now() >= nextDiscovery) {
            // Costly (seconds on some backends): at start, after the device
            // went away, and then only every so often while none with buttons
            // is there or while the device fails. Some backends answer an
            // unplugged scanner with I/O errors: it is gone once SANE no
            // longer lists it; while listed, it stays the device and its
            // error is shown.
            // Each call into the backend is timed on its own: a look that
            // opens several devices is no stall.
            enterBackend();
            const std::vector<std::string> devices = localDevices();
            leaveBackend();
            if (!device.empty() && std::ranges::find(devices, device) == devices.end()) device.clear();
            if (device.empty() || !hasButtons) {
                // Each candidate is read until one has buttons: that read is
                // this interval's, and no other device's press is used up.
                std::vector<std::pair<std::string, ButtonRead>> probed;
                const Choice choice = chooseDevice(devices, config_.device, [&](const std::string& name) {
                    enterBackend();
                    probed.emplace_back(name, readButtons(name, config_.extraButtons));
                    leaveBackend();
                    return Probe{probed.back().second.status, probed.back().second.hasButtons};
                });
                if (choice.device != device) {
                    presses_.forget();
                    device = choice.device;
                    wasRead = false;
                    location_ = device.empty() ? 0 : usbLocationId(device, sysfsUsbDevices_);
                }
                hasButtons = choice.hasButtons;
                for (auto& [name, result] : probed)
                    if (name == device) read = result;
            }
            nextDiscovery = Clock::now() + discoveryInterval;
            if (device.empty()) {
                ButtonRead none;
                none.status = kNoScanner;
                show(none);
            }
        }
        if (!device.empty()) {
            if (!read) {
                enterBackend();
                read = readButtons(device, config_.extraButtons);
                leaveBackend();
            }
            if (read->status == kReady && !read->hasButtons && device != config_.device) {
                // Opened at last, and no buttons: not the scanner to watch.
                read->status = kNoScanner;
            } else if (read->status == kReady) {
                hasButtons = true;
            }
            show(*read);
            // Gone: look again at once (it may come back under another name),
            // then at the discovery interval. A device that SANE lists but
            // that was never read waits for the interval, or every read
            // would be a discovery.
            if (read->status == kNoScanner) {
                device.clear();
                if (wasRead) nextDiscovery = Clock::now();
            }
            wasRead = read->status != kNoScanner;
            // Busy (a scan running) and denied are answers of a device that
            // is there: no need to look for it, least of all during a scan.
            failing = read->status == kDeviceError;
        }
        // A plain interval of its own: the agent's calls only take what the
        // reads found, and a press found waits for them.
        const auto now = Clock::now();
        nextRead += interval;
        if (nextRead <= now) nextRead = now + interval;
        std::this_thread::sleep_until(nextRead);
    }
}

}  // namespace sane_source
