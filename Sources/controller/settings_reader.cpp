#include "controller/VantleCntlr.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/formats/property_list.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {

const Number* numberFor(const Dictionary& dict, std::string_view key) {
    auto value = dict.objectForKey(key);
    return value ? value->as<Number>() : nullptr;
}

std::optional<std::string> ownBundlePath() {
    auto own = Bundle::mainBundle();
    if (!own) return std::nullopt;
    return own->bundlePath();
}

}  // namespace

void VantleCntlr::checkAppDataPlist(bool createMenu) {
    ObjectPtr settings;
    if (auto path = Vantle_Utility::getPlistPath()) {
        bool isDirectory = false;
        if (fileExistsAtPath(*path, &isDirectory)) {
            if (auto file = dictionaryWithContentsOfFile(*path)) {
                if (auto archived = file->as<Dictionary>()->objectForKey("ZK_AppSetting"))
                    settings = Vantle_Utility::decodeDataToDict(archived);
            }
        }
    }
    // A decoded archive that is no dictionary reads as no settings at all, like
    // a missing or unreadable file. A dictionary's flags always apply, whatever
    // its job list holds.
    if (settings && !settings->is<Dictionary>()) settings = nullptr;
    createCustomMenuItem(settings, createMenu);
}

std::vector<JobEntry> VantleCntlr::readJobEntries(const Array& jobs) {
    std::vector<JobEntry> entries;
    entries.reserve(jobs.items.size());
    // Running values: an entry without a key keeps the one before it.
    std::int32_t btnState = -1;
    std::int32_t funcType = -1;
    std::int32_t num = 0;
    for (const auto& item : jobs.items) {
        const auto* job = item ? item->as<Dictionary>() : nullptr;
        if (!job) continue;
        if (const auto* n = numberFor(*job, "ZKMenu_BtnState")) btnState = n->int32Value();
        if (const auto* n = numberFor(*job, "ZKMenu_FuncType")) funcType = n->int32Value();
        if (const auto* n = numberFor(*job, "ZKMenu_Num")) num = n->int32Value();

        JobEntry entry;
        entry.btnState = btnState;
        entry.funcType = funcType;
        entry.num = num;
        if (auto path = job->objectForKey("ZKMenu_FuncIcnsPath"); path && path->is<String>()) entry.funcIcnsPath = path;
        entry.title = stringValue(job->objectForKey("ZKMenu_TitleStr"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

void VantleCntlr::createCustomMenuItem(const ObjectPtr& settings, bool createMenu) {
    const std::size_t itemCount = mStatusItemMenu ? mStatusItemMenu->numberOfItems() : 0;
    const auto* dict = settings ? settings->as<Dictionary>() : nullptr;
    if (!dict) {
        // No settings: the agent is a login item whatever the field says.
        loginEntry(ownBundlePath(), true);
        if (createMenu) insertDefaultJobItems(itemCount);
        return;
    }

    if (const auto* n = numberFor(*dict, "ZK_IsModal")) mModalFlag = n->boolValue() ? 1 : 0;
    if (const auto* n = numberFor(*dict, "ZK_AppState")) mAppState = static_cast<std::uint32_t>(n->int32Value());
    if (const auto* n = numberFor(*dict, "ZK_StartAppPlugInScn")) mStartingAppPlugInScn = n->boolValue() ? 1 : 0;
    if (const auto* n = numberFor(*dict, "ZK_ShowIcnLogInPC")) {
        const std::uint8_t wanted = n->boolValue() ? 1 : 0;
        if (wanted != mShowIcnLogInPC) {
            loginEntry(ownBundlePath(), wanted != 0);
            mShowIcnLogInPC = wanted;
        }
    }
    if (!createMenu) return;
    // A job list that is no array shows no jobs, like a missing one.
    const auto jobs = dict->objectForKey("ZK_JobMdlArray");
    if (const auto* array = jobs ? jobs->as<Array>() : nullptr) insertJobItems(*array, itemCount);
}
