#include "platform/host/status_item/xembed_icon.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>
#include <cstdint>
#include <cstdlib>

#include "platform/host/host_qt.h"
#include "platform/host/status_item/menu_presenter.h"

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

namespace {

// The screen of DISPLAY (":0.1" is screen 1), 0 when it names none.
int displayScreen() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

}  // namespace

// Asked of the X server, not of Qt: Qt's answer counts a StatusNotifierItem
// watcher too, even one whose host has gone. An XEmbed tray is there while
// it owns the screen's tray selection.
bool XEmbedIcon::trayAvailable() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool there = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return there;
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
