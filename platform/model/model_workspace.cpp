/*
 * Simulates launching, listing and looking up applications, and loading code, without starting a
 * real process. openFile and launchApplication log the request, then normally read the bundle on
 * disk and add an entry to one process table, which the application list and the process walk read
 * back. Hooks and refusal settings let a test change the outcome. The code loader is separate and
 * serves symbol tables registered by file path.
 */
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/model/model_platform.h"
#include "platform/services/launch_services.h"

namespace platform::model {

std::optional<std::vector<ObjectPtr>> ModelWorkspace::launchedApplications() {
    if (listUnavailable) return std::nullopt;
    std::vector<ObjectPtr> apps;
    for (const auto& [serial, p] : world_.processes().table()) {
        // launchApplication below leaves the bundle path unset, so what it starts is not listed
        // here; openFile sets it.
        if (!p.bundlePath) continue;
        std::vector<std::pair<std::string, ObjectPtr>> d{{"NSApplicationPath", makeString(*p.bundlePath)},
                                                         {"NSApplicationName", makeString(p.name)},
                                                         {"NSApplicationProcessIdentifier", makeInt(serial)}};
        if (p.bundleIdentifier) d.emplace_back("NSApplicationBundleIdentifier", makeString(*p.bundleIdentifier));
        apps.push_back(makeDictionary(std::move(d)));
    }
    return apps;
}

bool ModelWorkspace::openFile(const std::optional<std::string>& file, const std::string& application, bool deactivate) {
    launches.push_back(Launch{file, application, deactivate, world_.now()});
    if (refuseLaunches) return false;
    // A hook replaces the default launch: no bundle is read, and no process appears unless the
    // hook adds one.
    if (onLaunch) {
        onLaunch(application);
        return true;
    }
    auto bundle = Bundle::bundleWithPath(application);
    if (!bundle) return false;
    ModelProcess p;
    p.executable = bundle->executablePath();
    p.bundleIdentifier = bundle->bundleIdentifier();
    p.bundlePath = application;
    p.name = stringByDeletingPathExtension(lastPathComponent(application));
    world_.processes().add(std::move(p));
    return true;
}

std::optional<std::string> ModelWorkspace::fullPathForApplication(const std::string& name) {
    ++applicationLookups;
    // A registered name wins, whether or not its path exists. Otherwise only an absolute path to
    // an existing file is accepted.
    if (auto it = applicationsByName.find(name); it != applicationsByName.end()) return it->second;
    if (!name.empty() && name.front() == '/' && fileExistsAtPath(name)) return name;
    return std::nullopt;
}

ImagePtr ModelWorkspace::iconForFile(const std::string& path) {
    iconRequests.push_back(path);
    bool dir = false;
    // A missing file gives null even if an icon is registered for its path.
    if (!fileExistsAtPath(path, &dir)) return nullptr;
    // If the icon chosen here is null, the answer is a new 32 by 32 image, so an existing file
    // still gets one.
    ImagePtr icon;
    if (const auto it = icons.find(path); it != icons.end())
        icon = it->second;
    else
        icon = dir ? folderIcon : fileIcon;
    // Like the desktop's icons, each answer is the caller's own to resize.
    return icon ? std::make_shared<Image>(*icon) : std::make_shared<Image>(Size{32, 32});
}

std::optional<std::string> ModelWorkspace::applicationForURL(const std::string& url) {
    ++urlHandlerRequests;
    const auto it = urlHandlers.find(urlScheme(url));
    if (it == urlHandlers.end()) return std::nullopt;
    return it->second;
}

OSErr ModelProcessManager::getNextProcess(ProcessSerialNumber* psn) {
    if (!psn) return paramErr;
    if (failWalkWith) return *failWalkWith;
    // upper_bound finds the next higher serial even if the given one has gone: with 100, 101 and
    // 102, a walk standing at 101 reaches 102 though 101 was removed meanwhile.
    auto it = (psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess) ? processes_.begin()
                                                                           : processes_.upper_bound(psn->lowLongOfPSN);
    if (it == processes_.end()) return procNotFound;
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = it->first;
    return noErr;
}

// The mask is ignored. Values the process does not have are left out of the dictionary instead of
// being given as empty.
ObjectPtr ModelProcessManager::processInformationCopyDictionary(const ProcessSerialNumber& psn, std::uint32_t) {
    ++informationRequests;
    auto it = processes_.find(psn.lowLongOfPSN);
    if (it == processes_.end()) return nullptr;
    for (auto s : withoutInformation)
        if (s == psn.lowLongOfPSN) return nullptr;
    const auto& p = it->second;
    std::vector<std::pair<std::string, ObjectPtr>> d{{"CFBundleName", makeString(p.name)}, {"pid", makeInt(it->first)}};
    if (p.executable) d.emplace_back("CFBundleExecutable", makeString(*p.executable));
    if (p.bundleIdentifier) d.emplace_back("CFBundleIdentifier", makeString(*p.bundleIdentifier));
    if (p.creator) d.emplace_back("FileCreator", makeString(*p.creator));
    return makeDictionary(std::move(d));
}

OSStatus ModelProcessManager::findApplicationForCreator(OSType creator, std::string* bundlePath) {
    const auto it = applicationsByCreator.find(fourCCString(creator));
    if (it == applicationsByCreator.end()) return -10814;
    if (bundlePath) *bundlePath = it->second;
    return noErr;
}

OSErr ModelProcessManager::launchApplication(const std::string& bundlePath, std::uint16_t controlFlags,
                                             ProcessSerialNumber* psn) {
    // Logged with an empty serial number, which is filled in once the process exists and stays
    // empty if the launch fails.
    launches.push_back(Launch{bundlePath, controlFlags, {}});
    if (refuseLaunchWith) return *refuseLaunchWith;
    auto bundle = Bundle::bundleWithPath(bundlePath);
    if (!bundle || !bundle->executablePath()) return fnfErr;
    ModelProcess p;
    p.executable = bundle->executablePath();
    p.bundleIdentifier = bundle->bundleIdentifier();
    p.creator = stringValue(bundle->objectForInfoDictionaryKey("CFBundleSignature"));
    p.name = stringByDeletingPathExtension(lastPathComponent(bundlePath));
    const ProcessSerialNumber started = add(std::move(p));
    launches.back().psn = started;
    if (psn) *psn = started;
    // Called last, so that the hook finds the process in the table and its serial number in the
    // log.
    if (onLaunchApplication) onLaunchApplication(bundlePath, started);
    return noErr;
}

ProcessSerialNumber ModelProcessManager::add(ModelProcess p) {
    // Serials count up and are not reused after a removal, so the table's order is the order of
    // starting.
    const std::uint32_t serial = next_++;
    processes_.emplace(serial, std::move(p));
    return ProcessSerialNumber{0, serial};
}

void ModelProcessManager::remove(const ProcessSerialNumber& psn) {
    processes_.erase(psn.lowLongOfPSN);
}

std::optional<ProcessSerialNumber> ModelProcessManager::findByBundlePath(const std::string& bundlePath) const {
    for (const auto& [serial, p] : processes_)
        if (p.bundlePath && *p.bundlePath == bundlePath) return ProcessSerialNumber{0, serial};
    return std::nullopt;
}

void* ModelCodeLoader::load(const std::string& hostFile) {
    ++loads;
    auto it = libraries_.find(hostFile);
    if (it == libraries_.end()) return nullptr;
    // The handle points at the map's own entry. Map nodes do not move when other libraries are
    // registered, so it stays valid.
    return &it->second;
}

void* ModelCodeLoader::symbol(void* handle, const std::string& name) {
    ++lookups;
    if (!handle) return nullptr;
    // The cast is unchecked: the handle must come from load.
    auto* symbols = static_cast<std::map<std::string, void*>*>(handle);
    auto it = symbols->find(name);
    return it == symbols->end() ? nullptr : it->second;
}

// Only counts; the registered symbols stay, so the file can be loaded again.
void ModelCodeLoader::unload(void* handle) {
    if (handle) ++unloads;
}

void ModelCodeLoader::registerLibrary(const std::string& hostFile, std::map<std::string, void*> symbols) {
    // Registering a file again replaces its symbols in place, also for handles already given out.
    libraries_[hostFile] = std::move(symbols);
}

}  // namespace platform::model
