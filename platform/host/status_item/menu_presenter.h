// The agent's menus shown as Qt menus.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QStyle>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/ui/menu.h"
#include "platform/host/host_services.h"

namespace platform::host {

// A Qt menu built from a model menu, with the model item behind each action.
struct BuiltMenu {
    std::unique_ptr<QStyle> style;  // outlives the menu that uses it
    std::unique_ptr<QMenu> menu;
    std::vector<std::pair<QAction*, MenuItemPtr>> items;

    [[nodiscard]] MenuItemPtr itemFor(const QAction* action) const;
};

// The tag of each item is kept as the action's data.
BuiltMenu buildQMenu(const Menu& menu);

// Opens `menu` at `at` as a menu-bar item does: the delegate updates it and
// the popup runs in the event-tracking mode; the chosen item's action runs
// after the menu has closed and the mode has ended. Answers the chosen item.
MenuItemPtr presentMenu(RunLoopDriver& loop, const MenuPtr& menu, QPoint at);

}  // namespace platform::host
