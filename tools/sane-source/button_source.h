// The data source's state between its worker thread, which does all SANE
// work, and the exported status function, which the agent calls on its main
// thread and which must cost no lock, allocation or system call. The worker
// publishes one atomic snapshot (connect status, button and USB location
// together); the function loads it, reads the kernel's coarse clock (vDSO,
// no system call) to tell a worker stuck in the backend, and stores what it
// handed on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "press_tracker.h"
#include "source_config.h"

namespace sane_source {

class ButtonSource {
public:
    ButtonSource(SourceConfig config, std::string sysfsUsbDevices);

    // Starts the worker, detached: it never keeps the process from ending.
    // The source must outlive the process (it is never destroyed).
    void start();

    // What the agent receives: connect status back, button and location out.
    std::int32_t status(std::uint32_t* buttonStatus, std::uint32_t* usbLocationID) noexcept;

    // How long the worker may stay inside the SANE backend (one open, read
    // and close, or one look for scanners) before the device is reported as
    // not answering.
    static constexpr std::chrono::seconds kNotAnsweringAfter{5};

private:
    void run();
    void publish(Shown shown);
    void show(const ButtonRead& read);
    void enterBackend() noexcept;
    void leaveBackend() noexcept;

    const SourceConfig config_;
    const std::string sysfsUsbDevices_;

    std::atomic<std::uint64_t> snapshot_;
    std::atomic<std::uint64_t> received_;      // the status and button the agent received last
    std::atomic<std::int64_t> enteredNs_{-1};  // when the worker entered the backend; -1: outside

    // The worker's own.
    PressTracker presses_;
    std::uint32_t location_ = 0;  // of the device being read
};

}  // namespace sane_source
