#include "LoginItemsAE/LoginItemsAE.h"
#include "controller/VantleCntlr.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/services/platform.h"

// The agent's own login item and those of other copies of it.

using namespace platform;

namespace {

// What a login item's "URL" reads when it names the application at `url`:
// a bundle's item is made from a file reference, so it ends in "/".
std::string identityStringOfURL(const URL& url) {
    return url.absoluteString() + "/";
}

std::optional<URL> applicationURL(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const auto fullPath = sharedWorkspace().fullPathForApplication(*path);
    if (!fullPath) return std::nullopt;
    return CFURLCreateWithFileSystemPath(*fullPath, PathStyle::POSIX, false);
}

std::optional<std::string> ownIdentityString() {
    auto own = Bundle::mainBundle();
    const auto url = applicationURL(own ? std::optional(own->bundlePath()) : std::nullopt);
    if (!url) return std::nullopt;
    return identityStringOfURL(*url);
}

// The login items, or null when they cannot be had.
ObjectPtr copyLoginItems() {
    ObjectPtr items;
    if (LIAECopyLoginItems(&items) != noErr || !items || !items->is<Array>()) return nullptr;
    return items;
}

// The URL string of an entry that is a dictionary with a "URL".
std::optional<std::string> urlStringOfUsableEntry(const ObjectPtr& entry) {
    const auto* dict = entry ? entry->as<Dictionary>() : nullptr;
    if (!dict) return std::nullopt;
    return stringValue(dict->objectForKey("URL"));
}

// Another copy of the agent: another application in the agent's folder, or
// the agent's name in another folder. Both or neither in common is no junk.
bool isJunk(const std::string& urlString, const std::string& identity) {
    if (urlString.compare(identity) == 0) return false;
    const bool sameParent =
        stringByDeletingLastPathComponent(urlString).compare(stringByDeletingLastPathComponent(identity)) == 0;
    const bool sameLast = lastPathComponent(urlString).compare(lastPathComponent(identity)) == 0;
    return sameParent != sameLast;
}

}  // namespace

bool VantleCntlr::checkLoginItem() {
    const auto identity = ownIdentityString();
    if (!identity) return false;
    const ObjectPtr items = copyLoginItems();
    if (!items) return false;
    for (const auto& entry : items->as<Array>()->items) {
        const auto urlString = urlStringOfUsableEntry(entry);
        if (urlString && urlString->compare(*identity) == 0) return true;
    }
    return false;
}

bool VantleCntlr::deleteJunkLoginItem() {
    const auto identity = ownIdentityString();
    if (!identity) return false;
    const ObjectPtr items = copyLoginItems();
    if (!items) return false;
    const auto& entries = items->as<Array>()->items;
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const auto urlString = urlStringOfUsableEntry(entries[position]);
        if (!urlString || !isJunk(*urlString, *identity)) continue;
        // One removal per call: the positions after it have moved.
        if (LIAERemove(static_cast<std::int32_t>(position)) == noErr) return true;
    }
    return false;
}

void VantleCntlr::loginEntry(const std::optional<std::string>& path, bool addEntry) {
    const auto url = applicationURL(path);
    if (!url) return;
    if (addEntry) {
        if (checkLoginItem()) return;
        FSRef ref;
        if (CFURLGetFSRef(*url, &ref)) LIAEAddRefAtEnd(&ref, false);
        return;
    }
    const std::string identity = identityStringOfURL(*url);
    const ObjectPtr items = copyLoginItems();
    if (!items) return;
    const auto& entries = items->as<Array>()->items;
    // From the last down, so each position is still right when its turn comes.
    for (std::size_t position = entries.size(); position-- > 0;) {
        const auto urlString = urlStringOfUsableEntry(entries[position]);
        if (urlString && urlString->compare(identity) == 0) LIAERemove(static_cast<std::int32_t>(position));
    }
}
