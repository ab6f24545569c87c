#include "scan_job_runner.h"

#include <QDateTime>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "event_log.h"
#include "job_functions.h"
#include "platform/services/platform.h"

namespace companion {

namespace {

void logJob(const Job& job, const char* stage, const QString& path, const QString& message) {
    appendToEventLog(
        jobToJson(job.number, stage, path.toStdString(), message.toStdString(), platform::timeIntervalSince1970()));
}

}  // namespace

ScanJobRunner::ScanJobRunner(CompanionWindow& window) : window_(window), receiver_(std::make_unique<QObject>()) {
    window_.onCancel([this] { cancel(); });
}

ScanJobRunner::~ScanJobRunner() {
    session_.cancel();
    if (!worker_.joinable()) return;
    // A backend stuck in a call that cancel cannot reach must not keep us
    // from quitting; nor may its thread outlive what it uses. Everything
    // worth keeping is on disk already, so the process ends there.
    for (int waited = 0; !workerDone_ && waited < 300; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!workerDone_) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    worker_.join();
}

void ScanJobRunner::cancel() {
    if (!running_) return;
    window_.addLine("Cancelling the scan");
    session_.cancel();
}

bool ScanJobRunner::start(const Job& job, const ScanSettings& settings) {
    if (running_) return false;
    if (worker_.joinable()) worker_.join();  // the last one has posted its end already
    running_ = true;
    workerDone_ = false;
    session_.prepare();
    window_.showJobStarted(QString::fromStdString(job.title));
    logJob(job, "started", {}, {});
    QObject* receiver = receiver_.get();
    worker_ = std::thread([this, job, settings, receiver] {
        ScanRequest request{settings.device, settings.resolution, settings.mode, settings.source, settings.page};
        ScanResult scan = session_.run(request, [this, receiver](const ScanProgress& p) {
            QMetaObject::invokeMethod(
                receiver, [this, p] { window_.showProgress(p.page, p.linesRead, p.totalLines); }, Qt::QueuedConnection);
        });
        Outcome outcome;
        outcome.error = scan.error;
        if (scan.error == ScanError::None) {
            logJob(job, "scanned", {}, QString("%1 page(s)").arg(scan.pages.size()));
            const QString folder =
                settings.folder.empty() ? defaultOutputFolder() : QString::fromStdString(settings.folder);
            const QString name = "Scan " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH.mm.ss");
            const WrittenDocument written =
                writeDocument(scan.pages, documentFormatNamed(settings.format), folder, name);
            outcome.error = written.error;
            outcome.path = written.path;
            outcome.firstPage = scan.pages.front().image;
            if (written.error == ScanError::None && job.functionType == kPrint)
                outcome.error = printDocument(job, written.path);
        }
        QMetaObject::invokeMethod(
            receiver, [this, job, outcome] { finished(job, outcome); }, Qt::QueuedConnection);
        workerDone_ = true;
    });
    return true;
}

void ScanJobRunner::finished(const Job& job, const Outcome& outcome) {
    running_ = false;
    ScanError error = outcome.error;
    if (error == ScanError::None && !outcome.path.isEmpty()) error = handOver(job, outcome.path);
    const QString title = QString::fromStdString(job.title);
    window_.setStatus(outcome.path.isEmpty()
                          ? (error == ScanError::Cancelled ? QString("\"%1\" was cancelled.").arg(title)
                                                           : QString("\"%1\" failed.").arg(title))
                          : QString("\"%1\" is done.").arg(title));
    if (outcome.path.isEmpty()) {
        window_.showFailure(describe(error));
        logJob(job, error == ScanError::Cancelled ? "cancelled" : "failed", {}, describe(error));
        return;
    }
    // The document is saved; what followed may still have failed.
    window_.showDocument(outcome.path, outcome.firstPage, describe(error));
    logJob(job, "saved", outcome.path, describe(error));
}

}  // namespace companion
