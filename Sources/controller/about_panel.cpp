#include "controller/VantleCntlr.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {

constexpr std::int32_t kIconTag = 600;
constexpr std::int32_t kNameTag = 601;
constexpr std::int32_t kVersionTag = 602;
constexpr std::int32_t kCopyrightTag = 603;
constexpr int kCentered = 2;

// Each lookup asks for the companion's bundle afresh.
std::optional<std::string> companionInfo(const char* key) {
    return stringValue(Vantle_Utility::objectFromInfoDict(std::string(key), Vantle_Utility::mainAppBundle()));
}

void fillLabel(View* content, std::int32_t tag, Font font, const std::optional<std::string>& text) {
    auto* label = dynamic_cast<TextField*>(Vantle_Utility::itemInViewFromTag(content, tag));
    if (!label) return;
    label->setFont(font);
    label->setAlignment(kCentered);
    // A missing text empties the label, so nothing from the interface file stays visible.
    label->setStringValue(text.value_or(""));
}

}  // namespace

void VantleCntlr::awakeFromNib() {
    View* content = mVersionPanel ? mVersionPanel->contentView() : nullptr;

    fillLabel(content, kNameTag, Font::boldSystemFontOfSize(Font::systemFontSize()), companionInfo("CFBundleName"));

    std::optional<std::string> version;
    const auto prefix = companionInfo("WQVersion");
    const auto shortVersion = companionInfo("CFBundleShortVersionString");
    // Both parts are needed and are joined without a separator: "A" and "1.2" give "A1.2". If
    // either is missing the label is empty.
    if (prefix && shortVersion) version = *prefix + *shortVersion;
    fillLabel(content, kVersionTag, Font::systemFontOfSize(Font::labelFontSize()), version);

    fillLabel(content, kCopyrightTag, Font::systemFontOfSize(Font::labelFontSize()),
              companionInfo("NSHumanReadableCopyright"));

    auto* iconView = dynamic_cast<ImageView*>(Vantle_Utility::itemInViewFromTag(content, kIconTag));
    if (!iconView) return;
    const auto iconFile = companionInfo("CFBundleIconFile");
    if (iconFile && !iconFile->empty()) {
        if (auto icon = Image::imageNamed(*iconFile)) {
            iconView->setImage(std::move(icon));
            return;
        }
    }
    if (auto own = Image::imageNamed("NSApplicationIcon")) iconView->setImage(std::move(own));
}

void VantleCntlr::openVersionPanel() {
    NSApp().activateIgnoringOtherApps(true);
    if (!mVersionPanel) return;
    // A panel already on screen keeps the place the user gave it.
    if (!mVersionPanel->isVisible()) mVersionPanel->center();
    mVersionPanel->makeKeyAndOrderFront();
    mVersionPanel->orderFrontRegardless();
}
