// The agent's side of a menu that hosts draw (dbusmenu): refreshes the menu
// the way a tray click does and publishes what hosts are to be answered with.
// While hosts show the menu its inputs (the files its refresh looked at,
// the item's icon) are watched, so what is published is current before a
// host opens it.
#pragma once

#include <QImage>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/ui/menu.h"
#include "platform/host/host_services.h"
#include "platform/host/status_item/dbus_menu.h"
#include "platform/host/status_item/file_input_watch.h"

namespace platform::host {

// A menu image as hosts draw it: a square icon of 16 pixels a side (32 at
// twice the pixel ratio) and whether it carries a mark. A wide image is a
// mark beside an icon (the job images: button badge left, function icon
// right); hosts squeeze it into a square, so the icon goes alone and the
// mark is told as a check.
struct MenuIcon {
    QImage square;  // null: nothing to draw
    bool marked = false;
};
MenuIcon menuIconOf(const Image& image, double devicePixelRatio);

class MenuPublisher final : public QObject {
public:
    MenuPublisher(RunLoopDriver& loop, std::function<void(const PublishedMenu&)> publish, QObject* parent = nullptr);

    // Published as it is, not refreshed.
    void setMenu(MenuPtr menu);
    // A host opens the menu: refreshed now, as on a tray click (the
    // delegate's update in the event-tracking mode), then published.
    void refresh();
    // An input changed: refreshed from the run loop in its default mode;
    // requests meanwhile make one refresh.
    void refreshSoon();
    // While hosts show the menu: inputs watched, and a menu never
    // refreshed (or whose inputs changed unwatched) is refreshed soon.
    void setKeptCurrent(bool on);
    [[nodiscard]] bool keptCurrent() const { return keptCurrent_; }
    // The item `id` of publication `serial`: its action runs from the run
    // loop in its default mode.
    void choose(int id, quint64 serial);
    // Pixel ratio of the icons sent (the screen's by default).
    void setDevicePixelRatio(double ratio) { ratio_ = ratio; }

    [[nodiscard]] int refreshes() const { return refreshes_; }
    [[nodiscard]] const FileInputWatch& inputs() const { return watch_; }

private:
    void publishSnapshot();
    int idFor(std::int32_t tag, int occurrence);
    QVariantMap propertiesOf(const MenuItem& item);
    QByteArray pngOf(const QImage& pixels);

    RunLoopDriver& loop_;
    std::function<void(const PublishedMenu&)> publish_;
    MenuPtr menu_;
    FileInputWatch watch_;
    std::vector<FileInput> inputs_;  // of the last refresh
    double ratio_ = 0;               // 0: the screen's
    bool keptCurrent_ = false;
    bool updating_ = false;
    bool scheduled_ = false;
    int refreshes_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for performs that outlive us
    // Ids follow the tag (the items' identity) and its occurrence, so a menu
    // refreshed unchanged keeps its ids and a host's cached ids stay right.
    std::map<std::pair<std::int32_t, int>, int> ids_;
    int nextId_ = 1;
    quint64 serial_ = 0;
    // The items behind the last publications, for choices made from them.
    static constexpr std::size_t kKeptPublications = 8;
    std::deque<std::pair<quint64, std::map<int, MenuItemPtr>>> published_;
    static constexpr std::size_t kKeptPngs = 64;
    std::map<std::tuple<int, int, QByteArray>, QByteArray> pngs_;
};

}  // namespace platform::host
