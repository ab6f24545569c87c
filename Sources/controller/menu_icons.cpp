/*
 * Makes the pictures shown beside menu items. One method turns a function type and an optional
 * path into an icon, taken from the system, an application or an image file, with a bundled image
 * as last resort. The other clears an item's state marks and gives it a wide image, composed of a
 * button badge on the left and an icon such as the first method's on the right.
 */
#include "controller/VantleCntlr.h"
#include "platform/foundation/files/file_system.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

const std::array<const char*, 3> sButtonStrings = {"16pix_device_button_white", "", ""};

namespace {

constexpr Size kFunctionIconSize{16.0, 16.0};
constexpr Size kJobImageSize{37.0, 16.0};
constexpr Point kBadgeOrigin{0.0, 0.0};
// An icon 16 wide placed at 21 ends at 37, the full width of kJobImageSize.
constexpr Point kIconOrigin{21.0, 0.0};
constexpr const char* kFirstScanImage = "16pix_first_scan_white";

// The bundle image each function type falls back to.
const char* fallbackImageName(std::int32_t funcType) {
    switch (funcType) {
        case 0:
            return "16pix_save_as_file_white";
        case 1:
            return "16pix_attach_to_email_white";
        case 2:
            return "16pix_print_white";
        case 3:
            return "16pix_open_by_app_white";
        case 4:
            return "general_16";
        default:
            return nullptr;
    }
}

// Statuses 1, 2 and 4 select entries 0, 1 and 2. The value is matched whole, so a combination such
// as 3 gets no badge.
ImagePtr badgeFor(std::int32_t btnStatus) {
    int entry = -1;
    switch (btnStatus) {
        case 1:
            entry = 0;
            break;
        case 2:
            entry = 1;
            break;
        case 4:
            entry = 2;
            break;
        default:
            return nullptr;
    }
    const std::string name = sButtonStrings[static_cast<std::size_t>(entry)];
    return name.empty() ? nullptr : Image::imageNamed(name);
}

}  // namespace

ImagePtr VantleCntlr::createFuncItemIcon(std::int32_t funcType, const ObjectPtr& appPath) {
    const char* fallback = fallbackImageName(funcType);
    // A type outside 0 to 4 ends here, whatever its path, so the default branch below serves type
    // 4 alone.
    if (!fallback) return nullptr;

    const auto path = stringValue(appPath);
    ImagePtr icon;
    switch (funcType) {
        case 0:
            icon = Vantle_Utility::defaultOSFolderIcnImage();
            break;
        case 1:
            if (auto mailApp = Vantle_Utility::defaultMailAppPath()) icon = Vantle_Utility::fileIcnImage(mailApp);
            break;
        case 2:
            // The path is resolved to a full application path first; type 3 uses its path as
            // given.
            if (path)
                if (auto full = sharedWorkspace().fullPathForApplication(*path))
                    icon = Vantle_Utility::fileIcnImage(full);
            break;
        case 3:
            if (path) icon = Vantle_Utility::fileIcnImage(path);
            break;
        default:
            if (path && fileExistsAtPath(*path)) icon = Image::initWithContentsOfFile(*path);
            break;
    }
    // A missing path or a failed lookup leaves icon null and ends at the bundled image, which
    // keeps its own size.
    if (icon) {
        icon->setSize(kFunctionIconSize);
        return icon;
    }
    return Image::imageNamed(fallback);
}

void VantleCntlr::setJobMenuImg(MenuItem* item, bool isFoaMenu, std::int32_t btnStatus, const ImagePtr& funcImg) {
    if (!item) return;
    item->setState(0);
    item->setOnStateImage(nullptr);
    item->setOffStateImage(nullptr);
    item->setMixedStateImage(nullptr);

    // A new image for each call, so drawing never alters one that another item shows. It stays 37
    // by 16 when the badge or icon is null.
    auto image = std::make_shared<Image>(kJobImageSize);
    const ImagePtr badge = badgeFor(btnStatus);
    const ImagePtr icon = isFoaMenu ? Image::imageNamed(kFirstScanImage) : funcImg;
    if (badge) image->drawImage(*badge, kBadgeOrigin);
    if (icon) image->drawImage(*icon, kIconOrigin);
    item->setImage(std::move(image));
}
