// Alerts as modal message boxes: buttons, returns, icons and the mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/services/platform.h"

namespace platform {
namespace {

// Drives modal alerts from inside their own event loop. A zero-delay timer is queued before
// runModal blocks; once the box is the active modal widget, the callback copies its state into a
// Seen and clicks a button, which ends runModal with the answer under test. So answerWith must
// come before runModal, and the Seen must outlive the call, as the callback holds it by reference.
struct Seen {
    QString text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    RunLoopMode mode = RunLoopMode::Default;
};

// Once the box is up: notes what it shows, then clicks `press`.
void answerWith(const QString& press, Seen& seen) {
    QTimer::singleShot(0, [press, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No box is up yet. Queue another try rather than wait here, since the event loop has
            // to run on for the box to appear.
            answerWith(press, seen);
            return;
        }
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.icon = box->icon();
        // Taken while the modal loop runs, because the test is about the mode during the alert and
        // not after it.
        seen.mode = current().runLoop().currentMode();
        seen.buttons.clear();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        // The click comes last: it closes the box, so all that the test compares has to be copied
        // by now.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == press) b->click();
    });
}

TEST(HostAlerts, ButtonsAnswerTheDefaultAlternateAndOtherReturns) {
    const struct {
        const char* press;
        int expected;
    } cases[] = {{"Launch", 1}, {"Cancel", 0}, {"Later", -1}};
    for (const auto& c : cases) {
        // The %s has no argument to go with it, so treating the text as a format would change it.
        auto alert = Alert::alertWithMessageText("Message", "Launch", "Cancel", "Later", "Informative %s");
        alert->setAlertStyle(NSCriticalAlertStyle);
        Seen seen;
        answerWith(c.press, seen);
        EXPECT_EQ(alert->runModal(), c.expected) << c.press;
        EXPECT_EQ(seen.text, "Message");
        EXPECT_EQ(seen.informative, "Informative %s") << "shown as given";
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons.size(), 3);
        EXPECT_EQ(seen.defaultButton, "Launch");
        EXPECT_EQ(seen.mode, RunLoopMode::ModalPanel);
    }
}

TEST(HostAlerts, StylesAndALoneDefaultButton) {
    const struct {
        int style;
        QMessageBox::Icon icon;
    } cases[] = {{NSWarningAlertStyle, QMessageBox::Warning},
                 {NSInformationalAlertStyle, QMessageBox::Information},
                 {NSCriticalAlertStyle, QMessageBox::Critical}};
    for (const auto& c : cases) {
        // With no titles given the box still gets one button, "OK", and pressing it counts as the
        // default return.
        auto alert = Alert::alertWithMessageText("M", std::nullopt, std::nullopt, std::nullopt, "");
        alert->setAlertStyle(c.style);
        Seen seen;
        answerWith("OK", seen);
        EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
        EXPECT_EQ(seen.icon, c.icon) << c.style;
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
    }
}

}  // namespace
}  // namespace platform
