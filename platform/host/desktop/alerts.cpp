// Alerts as modal message boxes.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"

namespace platform::host {

namespace {

// Answers for the second and third buttons; runModal gives NSAlertDefaultReturn for the first.
constexpr int kAlternateReturn = 0;
constexpr int kOtherReturn = -1;

QMessageBox::Icon iconFor(int style) {
    switch (style) {
        case NSCriticalAlertStyle:
            return QMessageBox::Critical;
        case NSInformationalAlertStyle:
            return QMessageBox::Information;
        default:
            return QMessageBox::Warning;
    }
}

class HostAlertPresenter final : public AlertPresenter {
public:
    int runModal(const Alert& alert) override {
        QMessageBox box;
        box.setIcon(iconFor(alert.alertStyle()));
        box.setText(qstr(alert.messageText()));
        box.setInformativeText(qstr(alert.informativeText()));
        // Qt guesses the format by default, so a message that holds tags would be drawn as rich
        // text instead of as written.
        box.setTextFormat(Qt::PlainText);
        QPushButton* defaultButton = box.addButton(qstr(alert.defaultButton()), QMessageBox::AcceptRole);
        QPushButton* alternateButton = nullptr;
        QPushButton* otherButton = nullptr;
        if (alert.alternateButton())
            alternateButton = box.addButton(qstr(*alert.alternateButton()), QMessageBox::RejectRole);
        if (alert.otherButton()) otherButton = box.addButton(qstr(*alert.otherButton()), QMessageBox::ActionRole);
        box.setDefaultButton(defaultButton);
        // Escape and the window's close button answer as the alternate button when there is one,
        // and as the default button otherwise.
        box.setEscapeButton(alternateButton ? alternateButton : defaultButton);
        box.exec();

        const QAbstractButton* clicked = box.clickedButton();
        // The pointer is tested first because a button that was not added is null: a null
        // clickedButton() would otherwise match it, and the box would report a button it never
        // showed.
        if (alternateButton && clicked == alternateButton) return kAlternateReturn;
        if (otherButton && clicked == otherButton) return kOtherReturn;
        return NSAlertDefaultReturn;
    }
};

}  // namespace

std::unique_ptr<AlertPresenter> makeAlertPresenter() {
    return std::make_unique<HostAlertPresenter>();
}

}  // namespace platform::host
