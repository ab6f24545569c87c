#include "platform/host/host_xembed_icon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>

#include "platform/host/host_menu_presenter.h"
#include "platform/host/host_qt.h"

namespace platform::host {

XEmbedIcon::XEmbedIcon(RunLoopDriver& loop, QObject* owner, const std::shared_ptr<StatusItem>& item)
    : loop_(loop), owner_(owner), item_(item) {
    focusWait_.setSingleShot(true);
    focusWait_.setInterval(500);  // Qt waits 400 ms
    QObject::connect(&focusWait_, &QTimer::timeout, [this] { focusSettled(); });
}

XEmbedIcon::~XEmbedIcon() {
    // Possibly from within the icon's own signal: let Qt finish with it first.
    if (tray_) {
        tray_->hide();
        tray_->deleteLater();
    }
}

bool XEmbedIcon::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void XEmbedIcon::makeTray() {
    tray_ = new QSystemTrayIcon(owner_);
    QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) openMenuAt(QCursor::pos());
    });
}

void XEmbedIcon::update(const StatusItem& item) {
    QPixmap pixmap = item.image() ? toPixmap(*item.image()) : QPixmap();
    icon_ = pixmap.isNull() ? QIcon() : toIcon(*item.image());
    toolTip_ = item.toolTip() ? qstr(*item.toolTip()) : QString();
    hasContent_ = item.menu() || !pixmap.isNull();
    if (tray_) {
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip_);
    }
    applyVisibility();
}

void XEmbedIcon::setSuppressed(bool suppressed) {
    suppressed_ = suppressed;
    applyVisibility();
}

void XEmbedIcon::applyVisibility() {
    const bool shown = hasContent_ && !suppressed_;
    if (!tray_) {
        if (!shown) return;
        makeTray();
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip_);
    }
    if (shown != tray_->isVisible()) tray_->setVisible(shown);
}

// A window of ours just hidden keeps Qt's focus for a moment (Qt waits to
// see whether the focus comes back), and when it lets go it closes any
// menu up at the time: a click on the icon right after a panel closed
// showed the menu for an instant only. So the menu waits for the focus
// to settle, half a second at most.
void XEmbedIcon::openMenuAt(QPoint at) {
    at_ = at;
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus || focus->isVisible()) {
        openMenu();
        return;
    }
    if (focusWait_.isActive()) return;
    focusChange_ =
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &focusWait_, [this] { focusSettled(); });
    focusWait_.start();
}

void XEmbedIcon::focusSettled() {
    focusWait_.stop();
    QObject::disconnect(focusChange_);
    // Opened from the loop, not from within Qt's focus change.
    QTimer::singleShot(0, &focusWait_, [this] { openMenu(); });
}

void XEmbedIcon::openMenu() {
    // Reopening from within the menu's own update would nest menus.
    if (open_) return;
    const auto item = item_.lock();
    if (!item || !item->menu()) return;
    open_ = true;
    presentMenu(loop_, item->menu(), at_);
    open_ = false;
}

}  // namespace platform::host
