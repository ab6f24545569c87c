// One scan through SANE, from opening the device to closing it: the device
// is held for the scan alone, so the agent's data source can read the
// buttons between scans. Runs on a thread of its own (SANE calls block);
// cancel() may be called from any thread.
#pragma once

#include <sane/sane.h>

#include <QImage>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan_error.h"

namespace companion {

struct ScanRequest {
    std::string device;  // a SANE name; empty: the data source's, else the first
    int resolution = 0;  // dpi; 0: the device's own
    std::string mode;    // "Color", "Gray", "Lineart"; empty: the device's own
    std::string source;  // "Flatbed", "ADF"...; empty: the device's own
    std::string page;    // "A4", "A5", "Letter", "Legal"; empty: the device's whole area
};

// A page size's width and height in mm; nothing for a name we do not know.
std::optional<std::pair<double, double>> pageSizeMm(const std::string& name);

struct ScannedPage {
    QImage image;
    int dpi = 0;
};

struct ScanProgress {
    int page = 1;
    long linesRead = 0;
    long totalLines = -1;  // -1: the device does not know the height
};

struct ScanResult {
    std::vector<ScannedPage> pages;
    ScanError error = ScanError::None;
    std::string device;
};

class ScanSession {
public:
    using ProgressFn = std::function<void(const ScanProgress&)>;

    // Before each run, on the thread that may cancel: a cancel that comes
    // after it, even before the run has begun, is kept.
    void prepare() { cancelled_ = false; }
    ScanResult run(const ScanRequest& request, const ProgressFn& progress);
    void cancel();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex handleLock_;
    SANE_Handle handle_ = nullptr;
};

// Whether the source reads from a document feeder, where a job takes every
// page until the feeder is empty.
bool isFeederSource(const std::string& source);

}  // namespace companion
