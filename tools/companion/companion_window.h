// What a person sees of the stand-in: why it was started and every event.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QWidget>

namespace companion {

class CompanionWindow : public QWidget {
public:
    CompanionWindow();
    void setStatus(const QString& text);
    void addLine(const QString& text);

private:
    QLabel* status_;
    QListWidget* events_;
};

}  // namespace companion
