/*
 * Turns the agent's menu into numbered snapshots for hosts, and a host's choice back into the
 * action of the item behind it. The entries sent out and the items they stand for share a serial,
 * so a choice is looked up in the menu it was made from, even after later refreshes. A refresh
 * records the files the menu's update looked at; while the menu is kept current these are watched,
 * and a change leads through the run loop to another refresh.
 */
#include "platform/host/status_item/menu_publisher.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>

#include "platform/host/host_qt.h"

namespace platform::host {

namespace {

constexpr int kRootId = 0;
constexpr int kMenuIconSide = 16;

// Reads rows as 32-bit pixels, so the image must already be in such a format; menuIconOf converts
// to ARGB32 first. An empty image counts as transparent.
bool transparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0) return false;
    }
    return true;
}

QImage squared(const QImage& image, int side) {
    QImage square = image;
    if (image.width() != image.height()) {
        // A tall image: centred, the aspect kept.
        const int edge = std::max(image.width(), image.height());
        square = QImage(edge, edge, QImage::Format_ARGB32);
        // A new QImage starts with undefined pixels: unfilled, the margins beside the centred
        // image would show them.
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((edge - image.width()) / 2, (edge - image.height()) / 2, image);
    }
    if (square.width() != side) square = square.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return square;
}

QByteArray encodePng(const QImage& pixels) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    return png;
}

}  // namespace

MenuIcon menuIconOf(const Image& image, double devicePixelRatio) {
    const bool dense = devicePixelRatio >= 1.5 && image.densePixels() && !image.densePixels()->isNull();
    const QImage pixels = toPixmap(image, dense ? 2 : 1).toImage().convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) return {};
    const int w = pixels.width();
    const int h = pixels.height();
    QImage icon = pixels;
    bool marked = false;
    // A 37x16 image splits at x = 21: columns 21 to 36 are the icon, columns 0 to 20 the mark.
    if (w > h) {
        icon = pixels.copy(w - h, 0, h, h);
        marked = !transparent(pixels.copy(0, 0, w - h, h));
        // A mark alone is the icon.
        if (marked && transparent(icon)) {
            icon = pixels.copy(0, 0, h, h);
            marked = false;
        }
    }
    if (transparent(icon)) return {{}, marked};
    return {squared(icon, kMenuIconSide * (dense ? 2 : 1)), marked};
}

MenuPublisher::MenuPublisher(RunLoopDriver& loop, std::function<void(const PublishedMenu&)> publish, QObject* parent)
    : QObject(parent), loop_(loop), publish_(std::move(publish)), watch_([this] {
          if (keptCurrent_) refreshSoon();
      }) {
    // Calls `publish` before the constructor returns, with a menu of the root alone, so the
    // callback must be usable by then.
    publishSnapshot();
}

void MenuPublisher::setMenu(MenuPtr menu) {
    if (menu == menu_) return;
    menu_ = std::move(menu);
    inputs_.clear();
    watch_.clear();
    publishSnapshot();
}

void MenuPublisher::refresh() {
    // Asked again from within the delegate's own update: not twice.
    if (updating_ || !menu_) return;
    // The delegate may replace menu_ during willOpen(); the update then still runs on the menu it
    // began with.
    const MenuPtr menu = menu_;
    updating_ = true;
    std::vector<FileInput> seen;
    {
        FileInputRecording recording;
        RunLoop::ModeScope tracking(loop_.runLoop(), RunLoopMode::EventTracking);
        menu->willOpen();
        seen = recording.inputs();
    }
    updating_ = false;
    ++refreshes_;
    // Kept even when nothing is watched: setKeptCurrent() later compares these inputs with the
    // files as they are then.
    inputs_ = std::move(seen);
    if (keptCurrent_) watch_.watch(inputs_);
    publishSnapshot();
}

void MenuPublisher::refreshSoon() {
    if (scheduled_ || !menu_) return;
    scheduled_ = true;
    // The weak pointer is tested before any member is touched, as the publisher may be gone by
    // then. The flag falls before the refresh, so a change noticed during it can schedule another.
    loop_.runLoop().performAfterDelay(0, {RunLoopMode::Default}, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        scheduled_ = false;
        refresh();
    });
}

void MenuPublisher::setKeptCurrent(bool on) {
    if (on == keptCurrent_) return;
    keptCurrent_ = on;
    if (!on) {
        watch_.clear();
        return;
    }
    watch_.watch(inputs_);
    const bool stale = refreshes_ == 0 ||
                       std::any_of(inputs_.begin(), inputs_.end(), [](const FileInput& i) { return !i.unchanged(); });
    if (stale) refreshSoon();
}

// An unknown serial, one already dropped, or an id without an item (the root, a separator) does
// nothing. The delayed call holds its own item pointer, so dropping the publication meanwhile does
// not matter.
void MenuPublisher::choose(int id, quint64 serial) {
    for (const auto& [published, items] : published_) {
        if (published != serial) continue;
        const auto found = items.find(id);
        if (found == items.end()) return;
        // After the host has its answer, and like any choice once the loop
        // is back in its default mode.
        loop_.runLoop().performAfterDelay(0, {RunLoopMode::Default}, [item = found->second] { item->performAction(); });
        return;
    }
}

// Tags 5, 5, 7 first get ids 1, 2, 3; if 7 later moves to the front it is still 3. Counting starts
// at 1 because 0 is the root.
int MenuPublisher::idFor(std::int32_t tag, int occurrence) {
    auto [found, added] = ids_.try_emplace({tag, occurrence}, nextId_);
    if (added) ++nextId_;
    return found->second;
}

// The job images are made anew at every refresh, mostly with the same
// pixels: encoding them costs most of a refresh, so the PNG is kept by
// content (a bounded number of them).
QByteArray MenuPublisher::pngOf(const QImage& pixels) {
    const QByteArray bytes(reinterpret_cast<const char*>(pixels.constBits()),
                           static_cast<qsizetype>(pixels.sizeInBytes()));
    // Width and height belong to the key: a 16x32 and a 32x16 image can have identical bytes.
    const auto key = std::make_tuple(pixels.width(), pixels.height(), bytes);
    if (auto found = pngs_.find(key); found != pngs_.end()) return found->second;
    if (pngs_.size() >= kKeptPngs) pngs_.clear();
    return pngs_.emplace(key, encodePng(pixels)).first->second;
}

QVariantMap MenuPublisher::propertiesOf(const MenuItem& item) {
    if (item.isSeparatorItem()) return {{QStringLiteral("type"), QStringLiteral("separator")}};
    const auto& attributed = item.attributedTitle();
    QVariantMap properties{{QStringLiteral("label"), dbusMenuLabel(attributed ? attributed->text : item.title())},
                           {QStringLiteral("enabled"), item.isEnabled()}};
    if (item.image()) {
        const double ratio = ratio_ > 0 ? ratio_ : (qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
        const MenuIcon icon = menuIconOf(*item.image(), ratio);
        if (!icon.square.isNull()) properties.insert(QStringLiteral("icon-data"), pngOf(icon.square));
        if (icon.marked) {
            properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), 1);
        }
    }
    return properties;
}

void MenuPublisher::publishSnapshot() {
    PublishedMenu menu;
    menu.serial = ++serial_;
    menu.entries.append({kRootId, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}});
    std::map<int, MenuItemPtr> items;
    std::map<std::int32_t, int> seen;
    if (menu_) {
        for (const MenuItemPtr& item : menu_->itemArray()) {
            if (!item) continue;
            // Separators count as tag 0, sharing occurrences with items of that tag: an item
            // tagged 0 and a separator after it are occurrences 0 and 1, so their ids differ.
            const std::int32_t tag = item->isSeparatorItem() ? 0 : item->tag();
            const int id = idFor(tag, seen[tag]++);
            menu.entries.append({id, propertiesOf(*item)});
            if (!item->isSeparatorItem()) items.emplace(id, item);
        }
    }
    // Stored before publish_ is called, so a choice made from within that call already finds its
    // serial.
    published_.emplace_back(menu.serial, std::move(items));
    if (published_.size() > kKeptPublications) published_.pop_front();
    if (publish_) publish_(menu);
}

}  // namespace platform::host
