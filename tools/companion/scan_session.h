// One scan through SANE, from opening the device to closing it: the device
// is held for the scan alone, so the agent's data source can read the
// buttons between scans. Runs on a thread of its own (SANE calls block);
// cancel() may be called from any thread.
#pragma once

#include <sane/sane.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_spool.h"
#include "scan_error.h"

namespace companion {

struct ScanRequest {
    std::string device;   // a SANE name; empty: the data source's, else the first
    int resolution = 0;   // dpi; 0: the device's own
    std::string mode;     // "Color", "Gray", "Lineart"; empty: the device's own
    std::string source;   // "Flatbed", "ADF"...; empty: the device's own
    std::string page;     // "A4", "A5", "Letter", "Legal"; empty: the device's whole area
    QString spoolParent;  // where the pages are kept until saved; empty: the user's cache
};

// A page size's width and height in mm; nothing for a name we do not know.
std::optional<std::pair<double, double>> pageSizeMm(const std::string& name);

struct ScanProgress {
    int page = 1;
    long linesRead = 0;
    long totalLines = -1;  // -1: the device does not know the height
};

struct ScanResult {
    // Every page scanned, also those before a page that failed; null when
    // nothing could be kept.
    std::shared_ptr<PageSpool> pages;
    ScanError error = ScanError::None;
    int failedPage = 0;              // the page the error struck (from 1); 0: before any page
    std::string detail;              // what exactly, where the error alone does not say
    std::vector<std::string> notes;  // what the device did otherwise than asked
    std::string device;
    bool feeder = false;  // read from the feeder until it was empty
};

// At most one progress report per interval, whatever the size of the
// device's reads: a window shown every read falls behind.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressThrottle(Clock::duration interval) : interval_(interval) {}
    bool due(Clock::time_point now) {
        if (shown_ && now - last_ < interval_) return false;
        shown_ = true;
        last_ = now;
        return true;
    }

private:
    Clock::duration interval_;
    Clock::time_point last_{};
    bool shown_ = false;
};

class ScanSession {
public:
    using ProgressFn = std::function<void(const ScanProgress&)>;

    // Before each run, on the thread that may cancel: a cancel that comes
    // after it, even before the run has begun, is kept.
    void prepare() { stop_ = Stop::None; }
    ScanResult run(const ScanRequest& request, const ProgressFn& progress);
    // Ends the scan: its pages are let go.
    void cancel() { stopWith(Stop::Cancel); }
    // Ends the scan for a quit: the pages scanned whole are kept to be saved.
    void interrupt() { stopWith(Stop::Interrupt); }
    bool interrupted() const { return stop_ == Stop::Interrupt; }

    // How often progress is reported at most.
    static constexpr std::chrono::milliseconds kProgressInterval{200};

private:
    enum class Stop { None, Cancel, Interrupt };
    void stopWith(Stop stop);
    SANE_Status readFrame(SANE_Handle handle, const SANE_Parameters& p, int page, std::vector<unsigned char>* bytes,
                          ProgressThrottle& throttle, const ProgressFn& progress);
    bool stopped() const { return stop_ != Stop::None; }

    std::atomic<Stop> stop_{Stop::None};
    std::mutex handleLock_;
    SANE_Handle handle_ = nullptr;
};

}  // namespace companion
