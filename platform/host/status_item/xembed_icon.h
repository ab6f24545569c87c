// A status item as an XEmbed tray icon (Qt's). A click on the icon opens the
// item's menu the way a menu-bar item does (see presentMenu), rebuilt each time.
#pragma once

#include <QIcon>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "platform/foundation/ui/status_item.h"
#include "platform/host/host_services.h"

namespace platform::host {

class XEmbedIcon {
public:
    // The icon lives as long as its status item (the item's change handler
    // holds it) but never longer than `owner`.
    XEmbedIcon(RunLoopDriver& loop, QObject* owner, const std::shared_ptr<StatusItem>& item);
    ~XEmbedIcon();
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    void update(const StatusItem& item);
    // Kept off the tray while the item is shown another way.
    void setSuppressed(bool suppressed);
    // Opens the menu at `at` (once the focus has settled).
    void openMenuAt(QPoint at);
    // Whether an XEmbed tray is there to hold the icon: asked of the X
    // server, so Qt is not made to decide (see tray_); false off X11.
    [[nodiscard]] static bool trayAvailable();

private:
    void applyVisibility();
    void makeTray();
    void focusSettled();
    void openMenu();

    RunLoopDriver& loop_;
    QObject* owner_;
    std::weak_ptr<StatusItem> item_;
    // Made only when first shown: Qt decides once per process, as the first
    // icon is made, between XEmbed and its own StatusNotifierItem, which
    // would compete with ours.
    QPointer<QSystemTrayIcon> tray_;
    QIcon icon_;
    QString toolTip_;
    bool hasContent_ = false;
    bool suppressed_ = true;
    bool open_ = false;
    QPoint at_;
    QTimer focusWait_;  // runs while the menu waits for the focus to settle
    QMetaObject::Connection focusChange_;
};

}  // namespace platform::host
