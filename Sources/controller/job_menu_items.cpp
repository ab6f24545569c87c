/*
 * Builds the job section of the status menu, either from the companion's settings or from four
 * default jobs. makeDefMenuItems prepares items that are held in members; insertDefaultJobItems
 * puts those into the menu and makes a new one wherever none is held. Both inserters fill
 * consecutive positions from `first` and then have insertJobSeparator set off the first job from
 * the rest.
 */
#include "controller/VantleCntlr.h"
#include "controller/menu_tags.h"
#include "platform/services/platform.h"

using namespace platform;

const std::array<const char*, 8> sCustomMenuStrings = {"JobList_Def00", "", "JobList_Def01",    "",
                                                       "JobList_Def02", "", "JobList_Def03_01", "JobList_Def03_02"};

namespace {

constexpr std::int32_t kFoaJobNumber = -1;
constexpr std::int32_t kDeviceButtonBadge = 1;
constexpr std::int32_t kNoBadge = -1;
constexpr std::int32_t kSaveToFile = 0;
constexpr std::int32_t kAttachToMail = 1;
constexpr std::int32_t kOpenWithApplication = 3;
constexpr const char* kPhotoApplication = "iPhoto";

std::optional<std::string> photoApplicationPath() {
    return sharedWorkspace().fullPathForApplication(kPhotoApplication);
}

}  // namespace

void VantleCntlr::makeDefMenuItems() {
    const auto photos = photoApplicationPath();
    const ImagePtr saveIcon = createFuncItemIcon(kSaveToFile, nullptr);

    mDefFoaMItem = makeMenuItem(localizedTitle(sCustomMenuStrings[0]));
    mDefFoaMItem->setTag(menu_tags::kFoa);
    setJobMenuImg(mDefFoaMItem.get(), true, kDeviceButtonBadge, nullptr);

    mDef01MItem = makeMenuItem(localizedTitle(sCustomMenuStrings[2]));
    mDef01MItem->setTag(menu_tags::kJobBase + 1);
    // An item is held only when its icon could be made. Otherwise the member stays null, and
    // insertDefaultJobItems makes a new item and tries the icon again at each build.
    if (saveIcon)
        setJobMenuImg(mDef01MItem.get(), false, kNoBadge, saveIcon);
    else
        mDef01MItem = nullptr;

    if (photos) {
        mDef0301MItem = makeMenuItem(localizedTitle(sCustomMenuStrings[6]));
        const ImagePtr icon = createFuncItemIcon(kOpenWithApplication, makeString(*photos));
        mDef0301MItem->setTag(menu_tags::kJobBase + 3);
        if (icon)
            setJobMenuImg(mDef0301MItem.get(), false, kNoBadge, icon);
        else
            mDef0301MItem = nullptr;
    }

    // Prepared even when the photo application is present, in case it goes away later. It shares
    // its tag with mDef0301MItem because the two are alternatives for slot 3.
    mDef0302MItem = makeMenuItem(localizedTitle(sCustomMenuStrings[7]));
    mDef0302MItem->setTag(menu_tags::kJobBase + 3);
    if (saveIcon)
        setJobMenuImg(mDef0302MItem.get(), false, kNoBadge, saveIcon);
    else
        mDef0302MItem = nullptr;
}

void VantleCntlr::insertJobItems(const Array& jobs, std::size_t first) {
    if (!mStatusItemMenu) return;
    std::size_t position = first;
    for (const JobEntry& job : readJobEntries(jobs)) {
        const bool foa = job.num == kFoaJobNumber;
        // The job numbered -1 takes the built-in title, whatever the settings say; any other job
        // without a title gets an empty one.
        const std::string title = foa ? localizedTitle(sCustomMenuStrings[0]) : job.title.value_or("");
        auto item = makeMenuItem(title);
        mStatusItemMenu->insertItemAtIndex(item, position++);
        item->setTag(menu_tags::jobTag(job.num));
        const ImagePtr icon = createFuncItemIcon(job.funcType, job.funcIcnsPath);
        setJobMenuImg(item.get(), foa, job.btnState, icon);
    }
    // Passes `first`, not `position`, since the separator belongs after the first job rather than
    // after the last.
    insertJobSeparator(first);
}

void VantleCntlr::insertDefaultJobItems(std::size_t first) {
    if (!mStatusItemMenu) return;
    // Looked up at each build, so installing or removing the application shows the next time the
    // items are inserted.
    const auto photos = photoApplicationPath();
    for (std::size_t slot = 0; slot < 4; ++slot) {
        MenuItemPtr reuse;
        std::size_t titleEntry = 2 * slot;
        std::int32_t funcType = kSaveToFile;
        ObjectPtr appPath;
        switch (slot) {
            case 0:
                reuse = mDefFoaMItem;
                break;
            case 1:
                reuse = mDef01MItem;
                break;
            // No item is held for this slot, so it is made anew at each build.
            case 2:
                funcType = kAttachToMail;
                break;
            default:
                if (photos) {
                    reuse = mDef0301MItem;
                    funcType = kOpenWithApplication;
                    appPath = makeString(*photos);
                } else {
                    // In the first build after the application has gone, the held item is dropped
                    // and a new one is made with title entry 7. Later builds find mDef0301MItem
                    // null and reuse mDef0302MItem.
                    titleEntry = 7;
                    // The photo application went away: its held item goes for good.
                    if (mDef0301MItem)
                        mDef0301MItem = nullptr;
                    else
                        reuse = mDef0302MItem;
                }
                break;
        }
        const std::size_t position = first + slot;
        if (reuse) {
            // A held item already has its title, tag and image. It must have been taken out of the
            // menu since the last build, because a menu item can be in a menu only once.
            mStatusItemMenu->insertItemAtIndex(reuse, position);
            continue;
        }
        auto item = makeMenuItem(localizedTitle(sCustomMenuStrings[titleEntry]));
        mStatusItemMenu->insertItemAtIndex(item, position);
        item->setTag(slot == 0 ? menu_tags::kFoa : menu_tags::kJobBase + static_cast<std::int32_t>(slot));
        if (slot == 0)
            setJobMenuImg(item.get(), true, kDeviceButtonBadge, nullptr);
        else
            setJobMenuImg(item.get(), false, kNoBadge, createFuncItemIcon(funcType, appPath));
    }
    insertJobSeparator(first);
}

void VantleCntlr::insertJobSeparator(std::size_t first) {
    // With `first` 2 and four jobs at the end of the menu, the count is 6, above 3, and the
    // separator goes in at 3. With one job the count is 3 and none is added. The callers have
    // already checked that the menu exists.
    if (mStatusItemMenu->numberOfItems() > first + 1)
        mStatusItemMenu->insertItemAtIndex(MenuItem::separatorItem(), first + 1);
}
