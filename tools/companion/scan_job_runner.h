// Runs one job at a time on a thread of its own: scan, write the document,
// print when the job prints; the window hears of progress and the outcome on
// the GUI thread, which stays free to answer the agent meanwhile.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "companion_window.h"
#include "document_writer.h"
#include "scan_session.h"
#include "settings_store.h"

namespace companion {

class ScanJobRunner {
public:
    explicit ScanJobRunner(CompanionWindow& window);
    ~ScanJobRunner();

    // False when a job runs already.
    bool start(const Job& job, const ScanSettings& settings);
    void cancel();
    bool running() const { return running_; }

private:
    struct Outcome {
        ScanError error = ScanError::None;
        QString path;
        QImage firstPage;
    };
    void finished(const Job& job, const Outcome& outcome);

    CompanionWindow& window_;
    std::unique_ptr<QObject> receiver_;  // lives on the GUI thread; posts land there
    ScanSession session_;
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    bool running_ = false;
};

}  // namespace companion
