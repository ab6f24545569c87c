// The data source's state between its worker thread, which does all SANE
// work, and the exported status function, which the agent calls on its main
// thread and which must cost no lock, allocation or system call. The worker
// publishes one atomic snapshot (connect status, button and USB location
// together); the function only loads atomics and stores which press it
// handed on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "call_timing.h"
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

    // Reads of the agent without the backend returning, after which the
    // device is reported as not answering.
    static constexpr std::uint32_t kReadsBeforeNotAnswering = 3;

private:
    void run();
    void publish(std::int32_t status, std::uint32_t button);
    void handleRead(std::int32_t status, std::uint32_t button);
    void enterBackend();
    void leaveBackend();

    const SourceConfig config_;
    const std::string sysfsUsbDevices_;

    std::atomic<std::uint64_t> snapshot_;
    std::atomic<std::uint32_t> delivered_{0};  // the last nonzero button the agent received
    std::atomic<std::uint32_t> calls_{0};
    std::atomic<std::uint64_t> lastCallTicks_{0};
    std::atomic<std::uint32_t> callsWhenEntered_{0};
    std::atomic<bool> inBackend_{false};

    // The worker's own.
    std::uint32_t shownButton_ = 0;
    std::uint32_t location_ = 0;  // of the device being read
    CallTiming callTiming_;
};

}  // namespace sane_source
