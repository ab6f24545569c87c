// Status items as system-tray icons. A click on the icon opens the item's
// menu the way a menu-bar item does (see presentMenu), rebuilt each time.
#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>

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
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) openMenu();
        });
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
