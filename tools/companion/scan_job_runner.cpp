/*
 * Drives a job from scan to saved document over two threads. start() and saveKeptPagesIn() run on
 * the GUI thread and hand their work to runOnWorker(); the worker scans, writes, adds text and
 * prints, then posts its outcome to finished() on the GUI thread, which hands the document on,
 * tells the window and logs. phase_, textCancelled_ and workerDone_ are atomics that both threads
 * touch, while the progress and the undelivered outcome have locks; running_ and the kept pages
 * belong to the GUI thread. The destructor steps in for finished() when no event loop is left to
 * call it.
 */
#include "scan_job_runner.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "event_log.h"
#include "job_functions.h"
#include "platform/services/platform.h"
#include "text_layer.h"

namespace companion {

namespace {

void logJob(const Job& job, const char* stage, const QString& path, const QString& message) {
    appendToEventLog(
        jobToJson(job.number, stage, path.toStdString(), message.toStdString(), platform::timeIntervalSince1970()));
}

QString joined(const QString& first, const QString& second) {
    return first.isEmpty() ? second : second.isEmpty() ? first : first + "\n" + second;
}

QString pagesWord(std::size_t count) {
    return count == 1 ? QString("1 page") : QString("%1 pages").arg(count);
}

// How long a scan may take to end once told to: a backend stuck in a call
// that cancel cannot reach must not keep us from quitting.
constexpr auto kScanEndLimit = std::chrono::seconds(3);

}  // namespace

// The receiver is made here because queued calls run on the thread its object belongs to; the
// runner must therefore be built on the GUI thread.
ScanJobRunner::ScanJobRunner(CompanionWindow& window) : window_(window), receiver_(std::make_unique<QObject>()) {
    window_.onCancel([this] { cancel(); });
    window_.onSaveElsewhere([this](const QString& folder) { return saveKeptPagesIn(folder); });
}

ScanJobRunner::~ScanJobRunner() {
    // Interrupts instead of cancelling, because scanAndSave() drops the pages of a cancelled scan
    // but saves those of an interrupted one.
    session_.interrupt();
    // The document is saved already; its searchable version is not worth a wait.
    textCancelled_ = true;
    // A finished worker stays joinable until joined, so this leaves early just when no job has
    // run.
    if (!worker_.joinable()) return;
    const auto told = std::chrono::steady_clock::now();
    bool announced = false;
    // Polls instead of joining at once, so that the phase can be watched: a scan gets three
    // seconds, the writing as long as it takes.
    while (!workerDone_) {
        if (phase_ == Phase::Writing && !announced) {
            // Scanned pages are written whatever the wait: they are what a person made.
            std::fprintf(stderr, "VantleScan: quitting once the document is written\n");
            logJob(currentJob_, "quitting", {}, "The companion quits once the document is written.");
            announced = true;
        }
        if (phase_ == Phase::Scanning && std::chrono::steady_clock::now() - told > kScanEndLimit) {
            // Nor may its thread outlive what it uses; nothing whole was scanned.
            std::fflush(nullptr);
            // Ends the process without destructors or exit handlers, which could meet the stuck
            // thread; that is why the streams are flushed first.
            std::_Exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker_.join();
    // No loop runs any more to take the outcome: it is logged here.
    std::lock_guard lock(outcomeLock_);
    if (undelivered_) {
        Outcome outcome = undelivered_->second;
        // Saving and printing are complete on the worker; other jobs still needed handOver(),
        // which finished() would have called on success.
        if (!outcome.path.isEmpty() && undelivered_->first.functionType != kSave &&
            undelivered_->first.functionType != kPrint)
            outcome.message = joined(outcome.message, "The companion quit before handing the document on.");
        logOutcome(undelivered_->first, outcome, outcome.error);
    }
}

void ScanJobRunner::cancel() {
    if (!running_) return;
    if (phase_ == Phase::Recognising) {
        window_.addLine("Cancelling the text recognition; the document stays saved");
        textCancelled_ = true;
        return;
    }
    window_.addLine("Cancelling the scan");
    session_.cancel();
}

void ScanJobRunner::postLine(const QString& line) {
    QMetaObject::invokeMethod(
        receiver_.get(), [this, line] { window_.addLine(line); }, Qt::QueuedConnection);
}

QString ScanJobRunner::addText(const Job& job, const ScanSettings& settings, const PageSpool& pages,
                               const QString& path) {
    // Tells cancel() to stop the text and not the session, and the window to show progress as
    // recognition.
    phase_ = Phase::Recognising;
    const std::string language = settings.language.empty() ? defaultOcrLanguage() : settings.language;
    // The document is there already; the searchable one takes its place when ready.
    logJob(job, "recognising", path, QString("Recognising the text (%1).").arg(QString::fromStdString(language)));
    postLine("The document is saved; recognising its text");
    // Progress goes through the scan's channel as percent of 100, and the flag is passed by
    // address so that a cancel or a quit reaches the running recognition.
    const TextLayerResult result = addTextLayer(pages, {path, language,
                                                        [this](int page, int percent) {
                                                            postProgress(ScanProgress{page, percent, 100});
                                                        },
                                                        &textCancelled_});
    phase_ = Phase::Writing;
    switch (result.status) {
        case TextLayerStatus::Added:
            return "Its text is searchable.";
        case TextLayerStatus::Cancelled:
            return "The text recognition was cancelled; the document was saved without searchable text.";
        case TextLayerStatus::NoLanguage:
        case TextLayerStatus::Failed:
            break;
    }
    // A failure here costs the searchable text but not the document, so it comes back as words and
    // not as an error.
    return result.message;
}

void ScanJobRunner::postProgress(const ScanProgress& progress) {
    {
        std::lock_guard lock(progressLock_);
        latestProgress_ = progress;
    }
    // One post waits at a time, with the latest state: the window never falls behind the scanner.
    if (progressPosted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        receiver_.get(),
        [this] {
            // Cleared before the progress is copied: a report that lands after the copy then posts
            // again. Cleared afterwards, a report in between would find the flag set and stay
            // unshown until the next one.
            progressPosted_ = false;
            ScanProgress p;
            {
                std::lock_guard lock(progressLock_);
                p = latestProgress_;
            }
            window_.showProgress(p.page, p.linesRead, p.totalLines, phase_ == Phase::Recognising);
        },
        Qt::QueuedConnection);
}

void ScanJobRunner::runOnWorker(const Job& job, Phase phase, std::function<Outcome()> work) {
    if (worker_.joinable()) worker_.join();  // the last one has posted its end already
    // Set after the join, because the old thread stores Idle as it ends, and before the new thread
    // starts, because that one changes phase_ and workerDone_ itself.
    phase_ = phase;
    running_ = true;
    workerDone_ = false;
    {
        std::lock_guard lock(outcomeLock_);
        undelivered_.reset();
    }
    QObject* receiver = receiver_.get();
    worker_ = std::thread([this, job, work = std::move(work), receiver] {
        const Outcome outcome = work();
        {
            // Stored before the post, so that finished() finds it to clear; the other way round it
            // could stay behind and be logged a second time at quit.
            std::lock_guard lock(outcomeLock_);
            undelivered_.emplace(job, outcome);
        }
        QMetaObject::invokeMethod(
            receiver, [this, job, outcome] { finished(job, outcome); }, Qt::QueuedConnection);
        phase_ = Phase::Idle;
        // The last store: once the destructor sees it, the outcome is in place.
        workerDone_ = true;
    });
}

bool ScanJobRunner::start(const Job& job, const ScanSettings& settings) {
    if (running_) return false;
    session_.prepare();
    textCancelled_ = false;
    currentJob_ = job;
    jobSettings_ = settings;
    savingKept_ = false;
    window_.showJobStarted(QString::fromStdString(job.title));
    logJob(job, "started", {}, {});
    runOnWorker(job, Phase::Scanning, [this, job, settings] { return scanAndSave(job, settings); });
    return true;
}

bool ScanJobRunner::saveKeptPagesIn(const QString& folder) {
    if (running_ || !kept_) return false;
    // Ownership moves to the worker's closure; if this save fails too, save() returns the pages in
    // the outcome and finished() takes them back.
    std::shared_ptr<PageSpool> pages = std::move(kept_);
    // The kind is kSave, so save() prints nothing, even when the pages come from a print job.
    const Job job{"Save elsewhere", 0, -1, kSave, std::nullopt};
    currentJob_ = job;
    savingKept_ = true;
    textCancelled_ = false;
    window_.showJobStarted(QString("Saving %1 in %2").arg(pagesWord(pages->count()), folder));
    runOnWorker(job, Phase::Writing, [this, job, settings = keptSettings_, pages, folder] {
        return save(job, settings, pages, folder, false);
    });
    return true;
}

ScanJobRunner::Outcome ScanJobRunner::scanAndSave(const Job& job, const ScanSettings& settings) {
    ScanRequest request{settings.device, settings.resolution, settings.mode, settings.source, settings.page, {}};
    ScanResult scan = session_.run(request, [this](const ScanProgress& p) { postProgress(p); });
    const std::size_t count = scan.pages ? scan.pages->count() : 0;
    // A cancel lets the pages go; a quit keeps those scanned whole.
    const bool interrupted = session_.interrupted();
    // With three pages scanned, a jam on the fourth or a quit keeps the three, while a cancel
    // drops them.
    const bool keep = count > 0 && (scan.error != ScanError::Cancelled || interrupted);
    QString message;
    if (scan.error != ScanError::None && !(interrupted && scan.error == ScanError::Cancelled)) {
        QString what = describe(scan.error);
        if (!scan.detail.empty())
            what = scan.error == ScanError::SettingRefused ? QString::fromStdString(scan.detail)
                                                           : what + " (" + QString::fromStdString(scan.detail) + ")";
        message = scan.failedPage > 1 || (scan.failedPage == 1 && keep)
                      ? QString("Page %1 failed: %2").arg(scan.failedPage).arg(what)
                      : what;
    }
    if (interrupted && keep) message = joined(message, "The scan was ended by a quit after " + pagesWord(count) + ".");
    for (const std::string& note : scan.notes) message = joined(message, QString::fromStdString(note));
    if (!keep) {
        Outcome outcome;
        outcome.error = scan.error;
        outcome.message = message;
        return outcome;
    }
    // From here on the destructor waits without its limit.
    phase_ = Phase::Writing;
    logJob(job, "scanned", {}, pagesWord(count) + (scan.feeder ? " from the feeder" : ""));
    const QString folder = settings.folder.empty() ? defaultOutputFolder() : QString::fromStdString(settings.folder);
    // The outcome carries the save's error, not the scan's: a run that jammed after two saved
    // pages counts as done, with the jam told in the message.
    Outcome outcome = save(job, settings, scan.pages, folder, true);
    if (scan.error != ScanError::None && !outcome.path.isEmpty() && !interrupted)
        message = joined(message, count == 1 ? QString("The page scanned before it was saved.")
                                             : QString("The %1 scanned before it were saved.").arg(pagesWord(count)));
    outcome.message = joined(message, outcome.message);
    outcome.interrupted = interrupted;
    return outcome;
}

// Writes to `folder` and, when allowed, to the first fallback that takes the document. The path
// and the kept pages are independent: a fallback sets both, a full failure just the pages.
ScanJobRunner::Outcome ScanJobRunner::save(const Job& job, const ScanSettings& settings,
                                           const std::shared_ptr<PageSpool>& pages, const QString& folder,
                                           bool fallBack) {
    Outcome outcome;
    // Taken once, so a fallback folder gets the document under the same name.
    const QString name = "Scan " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH.mm.ss");
    const DocumentFormat format = documentFormatNamed(settings.format);
    const EncodingChoice choice{compressionNamed(settings.compression).value_or(Compression::Auto), settings.quality};
    WrittenDocument written = writeDocument(*pages, format, folder, name, choice);
    if (written.error != ScanError::None) {
        const ScanError first = written.error;
        outcome.message = QString("%1 The folder was %2.").arg(describe(first), QDir::toNativeSeparators(folder));
        for (const QString& other : fallBack ? fallbackFolders(folder) : QStringList{}) {
            written = writeDocument(*pages, format, other, name, choice);
            if (written.error == ScanError::None) {
                outcome.message =
                    QString("%1 cannot take the document (%2); it was saved in %3 instead.")
                        .arg(QDir::toNativeSeparators(folder), describe(first), QDir::toNativeSeparators(other));
                break;
            }
        }
        if (written.error != ScanError::None) {
            // Nowhere to put it: the pages stay on disk, to be saved elsewhere.
            pages->keepOnDisk(true);
            outcome.kept = pages;
            outcome.error = first;
            outcome.message =
                joined(outcome.message, QString("The %1 are kept in %2 until saved.")
                                            .arg(pagesWord(pages->count()), QDir::toNativeSeparators(pages->folder())));
            return outcome;
        }
        // Saved, but not where asked: the pages stay until saved there too.
        pages->keepOnDisk(false);
        outcome.kept = pages;
    }
    outcome.path = written.path;
    outcome.paths = written.paths;
    outcome.firstPage = pages->page(0).image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Runs after the document is on disk, so that nothing but the searchable text is lost if it
    // fails; a quit skips it.
    if (format == DocumentFormat::Pdf && settings.ocr == "on" && !session_.interrupted())
        outcome.message = joined(outcome.message, addText(job, settings, *pages, written.path));
    // A print error leaves the path set, so the job still counts as saved.
    if (job.functionType == kPrint) outcome.error = printDocument(job, written.paths);
    return outcome;
}

void ScanJobRunner::logOutcome(const Job& job, const Outcome& outcome, ScanError error) {
    // No path means no document. A message already holds the failure's words, so describe() serves
    // just when it is empty.
    if (outcome.path.isEmpty()) {
        const char* stage = error == ScanError::Cancelled ? "cancelled" : "failed";
        logJob(job, stage, {}, joined(outcome.message.isEmpty() ? describe(error) : QString(), outcome.message));
        return;
    }
    logJob(job, "saved", outcome.path, joined(outcome.message, describe(error)));
}

void ScanJobRunner::finished(const Job& job, const Outcome& outcome) {
    {
        // Cleared first: from here the destructor no longer logs this job.
        std::lock_guard lock(outcomeLock_);
        undelivered_.reset();
    }
    running_ = false;
    kept_ = outcome.kept;
    // A save of kept pages leaves the settings alone: they belong to the scan that made the pages
    // and serve a further try.
    if (kept_ && !savingKept_) keptSettings_ = jobSettings_;
    ScanError error = outcome.error;
    // Skipped after an error, such as a failed print, and when nothing was saved.
    if (error == ScanError::None && !outcome.paths.isEmpty()) error = handOver(job, outcome.paths);
    const QString title = QString::fromStdString(job.title);
    window_.setStatus(outcome.path.isEmpty()
                          ? (error == ScanError::Cancelled ? QString("\"%1\" was cancelled.").arg(title)
                                                           : QString("\"%1\" failed.").arg(title))
                          : QString("\"%1\" is done.").arg(title));
    const QString words = outcome.path.isEmpty()
                              ? joined(outcome.message.isEmpty() ? describe(error) : QString(), outcome.message)
                              : joined(outcome.message, describe(error));
    if (outcome.path.isEmpty())
        window_.showFailure(words, kept_ != nullptr);
    else
        window_.showDocument(outcome.path, outcome.firstPage, words, kept_ != nullptr);
    logOutcome(job, outcome, error);
}

}  // namespace companion
