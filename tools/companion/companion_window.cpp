/*
 * Builds the window and switches it between an idle state and a running job. showJobStarted clears
 * the last result and enables Cancel, showProgress moves the bar, and showDocument or showFailure
 * ends the job through jobEnded before showing the outcome. The choices a person makes go back to
 * the owner through the callbacks given to onCancel and onSaveElsewhere.
 */
#include "companion_window.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace companion {

CompanionWindow::CompanionWindow()
    : status_(new QLabel),
      job_(new QLabel),
      progress_(new QProgressBar),
      cancel_(new QPushButton("Cancel")),
      saveElsewhere_(new QPushButton("&Save elsewhere...")),
      result_(new QLabel),
      thumbnail_(new QLabel),
      events_(new QListWidget) {
    setWindowTitle("Vantle Scan");
    // The widgets are made without a parent; adding them to this layout makes the window their
    // parent, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* running = new QHBoxLayout;
    running->addWidget(job_, 1);
    running->addWidget(progress_, 2);
    running->addWidget(cancel_);
    layout->addLayout(running);
    auto* outcome = new QHBoxLayout;
    thumbnail_->setFixedSize(96, 96);
    thumbnail_->setAlignment(Qt::AlignCenter);
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outcome->addWidget(thumbnail_);
    outcome->addWidget(result_, 1);
    outcome->addWidget(saveElsewhere_, 0, Qt::AlignTop);
    saveElsewhere_->hide();
    connect(saveElsewhere_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    layout->addLayout(outcome);
    layout->addWidget(events_);
    progress_->setTextVisible(true);
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Starts in the same idle state that follows a job, with Cancel disabled.
    jobEnded();
    thumbnail_->hide();
    resize(520, 380);
}

void CompanionWindow::setStatus(const QString& text) {
    status_->setText(text);
}

void CompanionWindow::addLine(const QString& text) {
    events_->addItem(text);
    events_->scrollToBottom();
}

void CompanionWindow::onCancel(std::function<void()> cancel) {
    // Each call adds a connection, so a second callback would run besides the first and not
    // instead of it.
    connect(cancel_, &QPushButton::clicked, this, [cancel] { cancel(); });
}

void CompanionWindow::onSaveElsewhere(std::function<bool(const QString&)> save) {
    // Replaces the earlier callback; the dialog looks it up only once a folder is chosen.
    save_ = std::move(save);
}

void CompanionWindow::chooseFolder() {
    // Not modal: the agent's events are answered while the person chooses.
    auto* dialog = new QFileDialog(this, "Save the scanned pages in");
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Nothing keeps a pointer to the dialog, so it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (folder.isEmpty() || !save_) return;
        if (save_(folder)) {
            // The offer goes away only when the save was accepted; after a refusal the button
            // stays for another try.
            saveElsewhere_->hide();
            addLine(QString("Saving the kept pages in %1").arg(folder));
        } else {
            addLine("The kept pages cannot be saved while a scan runs");
        }
    });
    dialog->open();
}

void CompanionWindow::showJobStarted(const QString& job) {
    saveElsewhere_->hide();
    job_->setText(job);
    // An empty range from 0 to 0 makes Qt show a busy bar without a percentage.
    progress_->setRange(0, 0);
    progress_->setFormat("Waiting for the scanner...");
    progress_->setEnabled(true);
    cancel_->setEnabled(true);
    result_->clear();
    thumbnail_->clear();
    thumbnail_->hide();
}

void CompanionWindow::showProgress(int page, long lines, long total, bool readingText) {
    if (total > 0) {
        progress_->setRange(0, static_cast<int>(total));
        // Lines beyond the announced total are cut to it: 120 of 100 shows 100%.
        progress_->setValue(static_cast<int>(std::min(lines, total)));
        // arg fills in %1 here, while %p is left for the progress bar to replace with its
        // percentage.
        progress_->setFormat(QString(readingText ? "Reading the text of page %1: %p%" : "Page %1: %p%").arg(page));
    } else {
        progress_->setRange(0, 0);  // the backend does not know the height
        progress_->setFormat(QString("Page %1: %2 lines").arg(page).arg(lines));
    }
}

void CompanionWindow::showDocument(const QString& path, const QImage& firstPage, const QString& note, bool offerSave) {
    jobEnded();
    saveElsewhere_->setVisible(offerSave);
    // Both values go in with one arg call, so a path that itself contains "%2" is left as it is.
    result_->setText(QString("Saved: %1%2").arg(QDir::toNativeSeparators(path), note.isEmpty() ? "" : "\n" + note));
    thumbnail_->setPixmap(
        QPixmap::fromImage(firstPage.scaled(thumbnail_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    thumbnail_->show();
}

void CompanionWindow::showFailure(const QString& words, bool offerSave) {
    jobEnded();
    saveElsewhere_->setVisible(offerSave);
    result_->setText(words);
}

void CompanionWindow::jobEnded() {
    // The range must not be 0 to 0 here, or the idle bar would look busy.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat("");
    progress_->setEnabled(false);
    cancel_->setEnabled(false);
}

}  // namespace companion
