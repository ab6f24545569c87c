#include "companion_window.h"

#include <QVBoxLayout>

namespace companion {

CompanionWindow::CompanionWindow() : status_(new QLabel), events_(new QListWidget) {
    setWindowTitle("Vantle Scan (stand-in)");
    auto* layout = new QVBoxLayout(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addWidget(events_);
    resize(460, 300);
}

void CompanionWindow::setStatus(const QString& text) { status_->setText(text); }

void CompanionWindow::addLine(const QString& text) {
    events_->addItem(text);
    events_->scrollToBottom();
}

}  // namespace companion
