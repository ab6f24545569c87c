/*
 * Builds separator items and edits a menu's item list, checking positions so that a bad index
 * changes nothing.
 */
#include "platform/foundation/ui/menu.h"

namespace platform {

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

MenuItemPtr MenuItem::separatorItem() {
    MenuItemPtr item(new MenuItem());  // the default constructor is private
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void Menu::insertItemAtIndex(MenuItemPtr item, std::size_t index) {
    // An index equal to the size appends: in a list of 3, index 3 is accepted and 4 is ignored.
    if (!item || index > items_.size()) return;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void Menu::removeItemAtIndex(std::size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

MenuItemPtr Menu::itemAtIndex(std::size_t index) const {
    // A position past the end gives null rather than failing.
    return index < items_.size() ? items_[index] : nullptr;
}

}  // namespace platform
