// What a person sees of the companion: why it was started, the job that
// runs with its progress and a Cancel button, the result (the document's
// path and a thumbnail) or what went wrong, and every event. When pages
// were not saved where the job wanted, it offers to save them elsewhere.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace companion {

class CompanionWindow : public QWidget {
public:
    CompanionWindow();
    void setStatus(const QString& text);
    void addLine(const QString& text);

    void onCancel(std::function<void()> cancel);
    // Asked with the folder a person chose; false when it cannot be done now.
    void onSaveElsewhere(std::function<bool(const QString&)> save);
    void showJobStarted(const QString& job);
    // total -1: the height is not known, the bar only shows that work goes on.
    void showProgress(int page, long lines, long total, bool readingText = false);
    // offerSave: the pages are kept, and may be saved elsewhere.
    void showDocument(const QString& path, const QImage& firstPage, const QString& note, bool offerSave = false);
    void showFailure(const QString& words, bool offerSave = false);

private:
    void jobEnded();
    void chooseFolder();

    QLabel* status_;
    QLabel* job_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* saveElsewhere_;
    std::function<bool(const QString&)> save_;
    QLabel* result_;
    QLabel* thumbnail_;
    QListWidget* events_;
};

}  // namespace companion
