// Status items shown by whatever the desktop offers, switched while the agent
// runs: a StatusNotifierItem when the bus has a watcher with a host (most
// panels, every Wayland session), else an XEmbed tray icon. Never both: the
// tray icon goes before the item is offered to a host, and comes back only
// once no host shows the item.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/foundation/core/object.h"
#include "platform/foundation/files/bundle.h"
#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"
#include "platform/host/status_item/status_notifier_item.h"
#include "platform/host/status_item/xembed_icon.h"

namespace platform::host {

namespace {

using Registration = StatusNotifierRegistration;

void say(const QString& what) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(what));
    std::fflush(stderr);
}

// What panels call the item: the bundle's identifier and name where we run
// from a bundle, else the program's name.
QString itemId() {
    if (const auto bundle = Bundle::mainBundle())
        if (const auto id = bundle->bundleIdentifier(); id && !id->empty()) return qstr(*id);
    return QCoreApplication::applicationName();
}

QString itemTitle() {
    if (const auto bundle = Bundle::mainBundle())
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
            if (const auto name = stringValue(bundle->objectForInfoDictionaryKey(key)); name && !name->empty())
                return qstr(*name);
    return QCoreApplication::applicationName();
}

class StatusEntry {
public:
    StatusEntry(RunLoopDriver& loop, QObject* owner, const std::shared_ptr<StatusItem>& item)
        : xembed_(loop, owner, item),
          sni_(loop, itemId(), itemTitle(), [this](QPoint at) { xembed_.openMenuAt(at); }),
          registration_(sni_.connection(), sni_.serviceName(),
                        [this](Registration::State state) { stateChanged(state); }) {
        trayLook_.setInterval(2000);
        QObject::connect(&trayLook_, &QTimer::timeout, [this] { present(); });
        present();
    }

    void update(const StatusItem& item) {
        hasContent_ = item.menu() || item.image();
        xembed_.update(item);
        sni_.update(item);
        present();
    }

private:
    enum class Shown { Undecided, StatusNotifier, XEmbed, Nowhere };

    void stateChanged(Registration::State state) {
        state_ = state;
        decided_ = true;
        present();
    }

    void present() {
        const bool offered = state_ != Registration::State::Unregistered;
        // Hidden first, then offered: the host may show it before we hear back.
        // On Wayland there is no XEmbed tray: a Qt tray icon there would
        // only be Qt's own StatusNotifierItem beside ours.
        xembed_.setSuppressed(!decided_ || offered || wayland_);
        sni_.setShown(offered);
        Shown shown = Shown::Undecided;
        if (state_ == Registration::State::Registered)
            shown = Shown::StatusNotifier;
        else if (decided_ && !offered)
            shown = !wayland_ && XEmbedIcon::trayAvailable() ? Shown::XEmbed : Shown::Nowhere;
        // With no tray at all, look now and then for one coming (Qt docks the icon by itself).
        if (shown == Shown::Nowhere && hasContent_)
            trayLook_.start();
        else
            trayLook_.stop();
        if (shown == shown_ || shown == Shown::Undecided || !hasContent_) return;
        shown_ = shown;
        switch (shown) {
            case Shown::StatusNotifier:
                say(QStringLiteral("status item shown as a StatusNotifierItem (%1, watcher %2)")
                        .arg(sni_.serviceName(), registration_.watcherOwner()));
                break;
            case Shown::XEmbed:
                say(QStringLiteral("status item shown in the XEmbed system tray"));
                break;
            case Shown::Nowhere:
                say(QStringLiteral(
                    "no system tray: the status item is not shown (no StatusNotifierItem host, no XEmbed "
                    "tray); the agent goes on without it"));
                break;
            case Shown::Undecided:
                break;
        }
    }

    const bool wayland_ = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    XEmbedIcon xembed_;
    StatusNotifierItem sni_;
    Registration::State state_ = Registration::State::Unregistered;
    bool decided_ = false;
    bool hasContent_ = false;
    Shown shown_ = Shown::Undecided;
    QTimer trayLook_;
    Registration registration_;  // last: it reports at once, to the members above
};

class HostStatusBar final : public StatusBar {
public:
    explicit HostStatusBar(RunLoopDriver& loop) : loop_(loop) {}

    StatusItemPtr statusItemWithLength(double length) override {
        auto item = std::make_shared<StatusItem>(length);
        auto entry = std::make_shared<StatusEntry>(loop_, &owner_, item);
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
