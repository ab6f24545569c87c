/*
 * Builds the status item's menu and brings it up to date when the menu asks. The fixed items are
 * laid down once; each update cuts what follows them, has the jobs inserted again, then sets fonts
 * and enabled states. That order matters, because the last steps must also cover the new jobs.
 */
#include "controller/VantleCntlr.h"
#include "controller/menu_tags.h"
#include "platform/foundation/files/bundle.h"

using namespace platform;

const std::array<const char*, 3> sDefaultMenuStrings = {"CloseApp", "VersionInfo", "LaunchApp"};

namespace {

// Positions 0 to 4: the fixed items and their separators.
constexpr std::size_t kFixedItemCount = 5;
constexpr std::size_t kFirstJobPosition = 4;  // the separator above the jobs counts with them
constexpr std::uint32_t kAppStateIdle = 0;
constexpr std::uint32_t kAppStateIdleToo = 306;

}  // namespace

std::string VantleCntlr::localizedTitle(const std::string& key) {
    auto own = Bundle::mainBundle();
    return own ? own->localizedStringForKey(key, "", std::nullopt) : key;
}

MenuItemPtr VantleCntlr::makeMenuItem(const std::string& title) {
    // Items can outlive the controller inside a menu someone still holds.
    std::weak_ptr<VantleCntlr> target = weak_from_this();
    return std::make_shared<MenuItem>(
        title,
        [target](MenuItem& sender) {
            if (auto controller = target.lock()) controller->selectedAction(sender);
        },
        "");
}

void VantleCntlr::createDefaultMenuItem() {
    for (std::size_t i = 0; i < sDefaultMenuStrings.size(); ++i) {
        auto item = makeMenuItem(localizedTitle(sDefaultMenuStrings[i]));
        // Gives tags 101, 102 and 103, so the order of sDefaultMenuStrings must follow the
        // constants in menu_tags.
        item->setTag(menu_tags::kQuit + static_cast<std::int32_t>(i));
        item->setImage(mDammyImage);
        mStatusItemMenu->addItem(item);
        // Separators after the first and third items make five positions in all, the number
        // kFixedItemCount keeps.
        if (i == 0 || i == 2) mStatusItemMenu->addItem(MenuItem::separatorItem());
    }
}

void VantleCntlr::menuNeedsUpdate(Menu& /*menu*/) {
    if (!mStatusItemMenu) return;
    Menu& menu = *mStatusItemMenu;
    while (menu.numberOfItems() > kFixedItemCount) menu.removeItemAtIndex(menu.numberOfItems() - 1);

    // An open companion is asked first, and the settings are read after that exchange.
    if (mOpenAppStatus)
        transAppDataCheck(true);
    else
        checkAppDataPlist(true);

    const Font font = Font::menuBarFontOfSize(0);
    for (const MenuItemPtr& item : menu.itemArray()) item->setAttributedTitle(AttributedString{item->title(), font});

    // The state counts only while the companion is open: an mAppState of 5 disables items then,
    // but not once mOpenAppStatus is 0.
    const bool busy = mAppState != kAppStateIdle && mAppState != kAppStateIdleToo && mOpenAppStatus;
    const bool enabled = !(busy || mModalFlag);
    for (const MenuItemPtr& item : menu.itemArray()) {
        const bool alwaysOn = item->tag() == menu_tags::kVersion || item->tag() == menu_tags::kLaunch;
        item->setEnabled(alwaysOn || enabled);
    }

    // Runs last, so that it overrides the states set above for the jobs.
    if (mConnectErr != 0)
        for (std::size_t i = kFirstJobPosition; i < menu.numberOfItems(); ++i) menu.itemAtIndex(i)->setEnabled(false);
}
