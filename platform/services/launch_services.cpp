/*
 * Checks arguments for URL, file and application requests, then passes the finding and launching
 * to the installed platform's workspace and process manager. Bad arguments are refused before the
 * platform is looked for, so paramErr comes back even when none is installed. Results are written
 * to the caller's pointers only on success.
 */
#include "platform/services/launch_services.h"

#include <cctype>

#include "platform/services/platform.h"

namespace platform {

namespace {

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
std::size_t schemeLength(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return 0;
    // The cast matters because the character functions are undefined for negative values, which a
    // plain char above 0x7F may have.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return colon;
}

}  // namespace

std::optional<std::string> CFURLCreateWithString(const std::string& text) {
    if (schemeLength(text) == 0) return std::nullopt;
    // Spaces, control characters and DEL are refused anywhere in the text, while bytes from 0x80
    // up pass. Nothing is required after the colon.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    return text;
}

std::string urlScheme(const std::string& url) {
    std::string scheme = url.substr(0, schemeLength(url));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

OSStatus LSGetApplicationForURL(const std::string& url, LSRolesMask roles, URL* outAppURL) {
    if (!outAppURL || roles == 0 || urlScheme(url).empty()) return paramErr;
    if (!hasCurrent()) return kLSApplicationNotFoundErr;
    auto path = current().workspace().applicationForURL(url);
    if (!path) return kLSApplicationNotFoundErr;
    *outAppURL = fileURLWithPath(*path);
    return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, void* catalogInfo, void* outName,
                       FSSpec* fsSpec, FSRef* parentRef) {
    if (ref == nullptr || whichInfo != kFSCatInfoNone || catalogInfo || outName || parentRef) return paramErr;
    // The path is only tested here; when it cannot be resolved, fsSpec keeps its old value.
    if (!FSPathMakeRef(ref->path, nullptr)) return fnfErr;
    if (fsSpec) fsSpec->path = ref->path;
    return noErr;
}

OSStatus LSFindApplicationForInfo(OSType inCreator, const std::optional<std::string>& inBundleID,
                                  const std::optional<std::string>& inName, FSRef* outAppRef, URL* outAppURL) {
    // Only the creator is looked up here; nothing asks for the other criteria.
    if (inCreator == kLSUnknownCreator || inBundleID || inName) return paramErr;
    if (!hasCurrent()) return kLSApplicationNotFoundErr;
    std::string path;
    if (const OSStatus err = current().processManager().findApplicationForCreator(inCreator, &path); err != noErr)
        return err;
    FSRef found;
    // A path from the process manager that cannot be turned into a reference counts as not found.
    // Both outputs are optional and are filled only after this test.
    if (!FSPathMakeRef(path, &found)) return kLSApplicationNotFoundErr;
    if (outAppRef) *outAppRef = found;
    if (outAppURL) *outAppURL = CFURLCreateFromFSRef(found);
    return noErr;
}

OSErr LaunchApplication(LaunchParamBlockRec* launch) {
    // The order lets each test protect the next: the specification is read only once its pointer
    // is known not to be null. A length above 32 is accepted, 31 is not.
    if (launch == nullptr || launch->launchBlockID != extendedBlock || launch->launchEPBLength < extendedBlockLen ||
        launch->launchAppSpec == nullptr || launch->launchAppSpec->path.empty())
        return paramErr;
    if (!hasCurrent()) return procNotFound;
    ProcessSerialNumber psn;
    const OSErr err =
        current().processManager().launchApplication(launch->launchAppSpec->path, launch->launchControlFlags, &psn);
    // On failure the block's serial number stays as the caller left it.
    if (err == noErr) launch->launchProcessSN = psn;
    return err;
}

}  // namespace platform
