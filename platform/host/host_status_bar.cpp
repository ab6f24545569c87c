// Status items as system-tray icons. A click on the icon opens the item's
// menu the way a menu-bar item does (see presentMenu), rebuilt each time.
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "platform/host/host_menu_presenter.h"
#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"

namespace platform::host {

namespace {

// One tray icon, living as long as its status item (the item's change
// handler holds it) but never longer than the status bar's Qt objects.
class TrayEntry {
public:
    TrayEntry(RunLoopDriver& loop, QObject* owner, const std::shared_ptr<StatusItem>& item)
        : loop_(loop), item_(item), tray_(new QSystemTrayIcon(owner)) {
        QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) openMenuOnceFocusSettles();
        });
        focusWait_.setSingleShot(true);
        focusWait_.setInterval(500);  // Qt waits 400 ms
        QObject::connect(&focusWait_, &QTimer::timeout, [this] { focusSettled(); });
    }
    ~TrayEntry() {
        // Possibly from within the icon's own signal: let Qt finish with it first.
        if (tray_) {
            tray_->hide();
            tray_->deleteLater();
        }
    }
    TrayEntry(const TrayEntry&) = delete;
    TrayEntry& operator=(const TrayEntry&) = delete;

    void update(const StatusItem& item) {
        if (!tray_) return;
        QPixmap pixmap = item.image() ? toPixmap(*item.image()) : QPixmap();
        tray_->setIcon(pixmap.isNull() ? QIcon() : toIcon(*item.image()));
        tray_->setToolTip(item.toolTip() ? qstr(*item.toolTip()) : QString());
        const bool shown = item.menu() || !pixmap.isNull();
        if (shown != tray_->isVisible()) tray_->setVisible(shown);
    }

private:
    // A window of ours just hidden keeps Qt's focus for a moment (Qt waits to
    // see whether the focus comes back), and when it lets go it closes any
    // menu up at the time: a click on the icon right after a panel closed
    // showed the menu for an instant only. So the menu waits for the focus
    // to settle, half a second at most.
    void openMenuOnceFocusSettles() {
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

    void focusSettled() {
        focusWait_.stop();
        QObject::disconnect(focusChange_);
        // Opened from the loop, not from within Qt's focus change.
        QTimer::singleShot(0, &focusWait_, [this] { openMenu(); });
    }

    void openMenu() {
        // Reopening from within the menu's own update would nest menus.
        if (open_) return;
        const auto item = item_.lock();
        if (!item || !item->menu()) return;
        open_ = true;
        presentMenu(loop_, item->menu(), QCursor::pos());
        open_ = false;
    }

    RunLoopDriver& loop_;
    std::weak_ptr<StatusItem> item_;
    QPointer<QSystemTrayIcon> tray_;
    bool open_ = false;
    QTimer focusWait_;  // runs while the menu waits for the focus to settle
    QMetaObject::Connection focusChange_;
};

class HostStatusBar final : public StatusBar {
public:
    explicit HostStatusBar(RunLoopDriver& loop) : loop_(loop) {}

    StatusItemPtr statusItemWithLength(double length) override {
        auto item = std::make_shared<StatusItem>(length);
        auto entry = std::make_shared<TrayEntry>(loop_, &owner_, item);
        item->setChangeHandler([entry](StatusItem& changed) { entry->update(changed); });
        return item;
    }

private:
    RunLoopDriver& loop_;
    QObject owner_;  // parent of every tray icon: they go when the backend goes
};

}  // namespace

std::unique_ptr<StatusBar> makeStatusBar(RunLoopDriver& loop) {
    return std::make_unique<HostStatusBar>(loop);
}

}  // namespace platform::host
