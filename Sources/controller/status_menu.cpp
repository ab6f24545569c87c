#include "controller/VantleCntlr.h"
#include "platform/foundation/bundle.h"

using namespace platform;

namespace {

const std::array<const char*, 3> sDefaultMenuStrings = {"CloseApp", "VersionInfo", "LaunchApp"};

std::string localized(const std::string& key) {
    auto own = Bundle::mainBundle();
    return own ? own->localizedStringForKey(key, "", std::nullopt) : key;
}

}  // namespace

void VantleCntlr::createDefaultMenuItem() {
    for (std::size_t i = 0; i < sDefaultMenuStrings.size(); ++i) {
        auto item = std::make_shared<MenuItem>(localized(sDefaultMenuStrings[i]), MenuItem::Action{}, "");
        item->setTag(101 + static_cast<std::int32_t>(i));
        item->setImage(mDammyImage);
        mStatusItemMenu->addItem(item);
        if (i == 0 || i == 2) mStatusItemMenu->addItem(MenuItem::separatorItem());
    }
}
