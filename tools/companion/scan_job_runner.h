// Runs one job at a time on a thread of its own: scan, write the document,
// print when the job prints; the window hears of progress and the outcome on
// the GUI thread, which stays free to answer the agent meanwhile. Pages are
// kept until a document holds them: a job whose folder cannot take them
// saves them in a folder that can, and the window offers to save them
// elsewhere. A quit ends the scan but waits for the document to be written.
#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "companion_window.h"
#include "document_writer.h"
#include "scan_session.h"
#include "settings_store.h"

namespace companion {

class ScanJobRunner {
public:
    explicit ScanJobRunner(CompanionWindow& window);
    // Ends a scan that runs (keeping its whole pages) and waits for its
    // document to be written before the process goes on to exit.
    ~ScanJobRunner();

    // False when a job runs already.
    bool start(const Job& job, const ScanSettings& settings);
    void cancel();
    bool running() const { return running_; }
    // Writes the pages of the last job that were not saved where it wanted
    // into `folder`, as its document; false when a job runs or none are kept.
    bool saveKeptPagesIn(const QString& folder);

private:
    struct Outcome {
        ScanError error = ScanError::None;
        QString path;
        QStringList paths;
        QImage firstPage;
        QString message;  // what the window and the log say beyond the error
        bool interrupted = false;
        std::shared_ptr<PageSpool> kept;  // pages not saved where the job wanted
    };
    enum class Phase { Idle, Scanning, Writing, Recognising };
    void finished(const Job& job, const Outcome& outcome);
    void runOnWorker(const Job& job, Phase phase, std::function<Outcome()> work);
    Outcome scanAndSave(const Job& job, const ScanSettings& settings);
    Outcome save(const Job& job, const ScanSettings& settings, const std::shared_ptr<PageSpool>& pages,
                 const QString& folder, bool fallBack);
    void postProgress(const ScanProgress& progress);
    // Makes the saved PDF searchable; what the window and log say of it.
    QString addText(const Job& job, const ScanSettings& settings, const PageSpool& pages, const QString& path);
    void postLine(const QString& line);
    void logOutcome(const Job& job, const Outcome& outcome, ScanError error);

    CompanionWindow& window_;
    std::unique_ptr<QObject> receiver_;  // lives on the GUI thread; posts land there
    ScanSession session_;
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    std::atomic<Phase> phase_{Phase::Idle};
    std::atomic<bool> textCancelled_{false};  // the text recognition is to stop
    bool running_ = false;

    // Progress: the latest, and whether a post of it waits on the GUI thread.
    std::mutex progressLock_;
    ScanProgress latestProgress_;
    std::atomic<bool> progressPosted_{false};

    // The outcome not yet taken by the GUI thread (at quit, no loop takes it).
    std::mutex outcomeLock_;
    std::optional<std::pair<Job, Outcome>> undelivered_;

    // Pages the last job could not save where it was asked to, with its settings.
    std::shared_ptr<PageSpool> kept_;
    ScanSettings keptSettings_;
    Job currentJob_;            // the job that runs
    ScanSettings jobSettings_;  // of the job that runs
    bool savingKept_ = false;   // the job that runs saves kept pages
};

}  // namespace companion
