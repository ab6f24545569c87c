// What a person sees of the companion: why it was started, the job that
// runs with its progress and a Cancel button, the result (the document's
// path and a thumbnail) or what went wrong, and every event.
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
    void showJobStarted(const QString& job);
    // total -1: the height is not known, the bar only shows that work goes on.
    void showProgress(int page, long lines, long total);
    void showDocument(const QString& path, const QImage& firstPage, const QString& note);
    void showFailure(const QString& words);

private:
    void jobEnded();

    QLabel* status_;
    QLabel* job_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QLabel* result_;
    QLabel* thumbnail_;
    QListWidget* events_;
};

}  // namespace companion
