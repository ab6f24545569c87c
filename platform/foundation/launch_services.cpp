/*
 * Answers three system calls for locating and starting applications, on top of path references and
 * the current platform's process manager. Arguments are checked first, then the presence of a
 * platform where one is needed, and failures come back as error codes.
 */
#include "platform/foundation/launch_services.h"

#include "platform/services/platform.h"

namespace platform {

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, void* catalogInfo, void* outName,
                       FSSpec* fsSpec, FSRef* parentRef) {
    // Catalog data, the name and the parent are not supplied, so asking for them is an error
    // rather than being silently ignored.
    if (ref == nullptr || whichInfo != kFSCatInfoNone || catalogInfo || outName || parentRef) return paramErr;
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
    // The outputs are written after the path has resolved, so a failure leaves them untouched.
    FSRef found;
    if (!FSPathMakeRef(path, &found)) return kLSApplicationNotFoundErr;
    if (outAppRef) *outAppRef = found;
    if (outAppURL) *outAppURL = CFURLCreateFromFSRef(found);
    return noErr;
}

OSErr LaunchApplication(LaunchParamBlockRec* launch) {
    // A block longer than extendedBlockLen is accepted, a shorter one is not.
    if (launch == nullptr || launch->launchBlockID != extendedBlock || launch->launchEPBLength < extendedBlockLen ||
        launch->launchAppSpec == nullptr || launch->launchAppSpec->path.empty())
        return paramErr;
    if (!hasCurrent()) return procNotFound;
    ProcessSerialNumber psn;
    const OSErr err =
        current().processManager().launchApplication(launch->launchAppSpec->path, launch->launchControlFlags, &psn);
    // On failure the caller's launchProcessSN keeps its old value.
    if (err == noErr) launch->launchProcessSN = psn;
    return err;
}

}  // namespace platform
