#include "platform/host/status_item/menu_presenter.h"

#include <malloc.h>

#include <QApplication>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QVariant>
#include <algorithm>

#include "platform/host/host_qt.h"

namespace platform::host {

namespace {

// Shown as it is: a lone ampersand would mark a keyboard mnemonic.
QString menuText(const std::string& title) {
    return qstr(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Menu images are drawn at their real size. Left alone, the style squeezes
// every icon into a square column as tall as the text (a 37x16 image would
// shrink to 16x7): so the column is as wide as the widest image, and a row
// as tall as its own image, not as the column is wide.
class RealIconSizeStyle final : public QProxyStyle {
public:
    RealIconSizeStyle(int widest, int tallest) : widest_(widest), tallest_(tallest) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_SmallIconSize && qobject_cast<const QMenu*>(widget)) return std::max(base, widest_);
        return base;
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = contents;
        if (type == CT_MenuItem) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
                item && item->menuItemType != QStyleOptionMenuItem::Separator) {
                const int text = item->fontMetrics.height();
                const int icon = item->icon.isNull() ? 0 : tallest_;
                size.setHeight(std::max({text, icon, QProxyStyle::pixelMetric(PM_SmallIconSize, option, widget)}));
            }
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

private:
    int widest_;
    int tallest_;
};

QFont fontFor(const Font& font) {
    const QFont base = font.role == Font::Role::MenuBar ? QApplication::font("QMenuBar") : QApplication::font("QMenu");
    return toQFont(font, base);
}

// An opening allocates a few thousand small blocks; glibc keeps the freed
// ones once the menu is gone (about 0.6 MB of RSS over a soak). Trimming
// costs little next to an opening and hands them back.
void releaseMenuMemory() {
    malloc_trim(0);
}

}  // namespace

MenuItemPtr BuiltMenu::itemFor(const QAction* action) const {
    if (!action) return nullptr;
    for (const auto& [a, item] : items)
        if (a == action) return item;
    return nullptr;
}

BuiltMenu buildQMenu(const Menu& model) {
    BuiltMenu built;
    built.menu = std::make_unique<QMenu>();
    // The agent's separators are items of their own; Qt would hide the last one.
    built.menu->setSeparatorsCollapsible(false);
    int widest = 0;
    int tallest = 0;
    for (const MenuItemPtr& item : model.itemArray()) {
        if (!item) continue;
        if (item->isSeparatorItem()) {
            built.menu->addSeparator();
            continue;
        }
        auto* action = new QAction(built.menu.get());
        if (const auto& attributed = item->attributedTitle()) {
            action->setText(menuText(attributed->text));
            if (attributed->font) action->setFont(fontFor(*attributed->font));
        } else {
            action->setText(menuText(item->title()));
        }
        if (item->image()) {
            const QPixmap pixmap = toPixmap(*item->image());
            if (!pixmap.isNull()) {
                action->setIcon(toIcon(*item->image()));
                widest = std::max(widest, pixmap.width());
                tallest = std::max(tallest, pixmap.height());
            }
        }
        action->setIconVisibleInMenu(true);
        action->setEnabled(item->isEnabled());
        action->setData(QVariant(static_cast<int>(item->tag())));
        built.menu->addAction(action);
        built.items.emplace_back(action, item);
    }
    if (widest > 0) {
        built.style = std::make_unique<RealIconSizeStyle>(widest, tallest);
        built.menu->setStyle(built.style.get());
    }
    return built;
}

MenuItemPtr presentMenu(RunLoopDriver& loop, const MenuPtr& menu, QPoint at) {
    if (!menu) return nullptr;
    MenuItemPtr chosen;
    {
        RunLoop::ModeScope tracking(loop.runLoop(), RunLoopMode::EventTracking);
        menu->willOpen();
        BuiltMenu built = buildQMenu(*menu);
        chosen = built.itemFor(built.menu->exec(at));
    }
    releaseMenuMemory();
    if (chosen && chosen->isEnabled()) chosen->performAction();
    return chosen;
}

}  // namespace platform::host
