/*
 * Runs a simulated desktop on a clock that moves only when told to. advance steps the clock from
 * deadline to deadline and lets the run loop fire at each; the loop reads the time back through a
 * callback. Menus open in event-tracking mode and alerts take their answers from a prepared queue,
 * so neither waits for a person. The agent's paths are mapped to real files below one root folder.
 */
#include "platform/model/model_platform.h"

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"

namespace platform::model {

// Member order matters: the run loop's clock reads now_, and bus_ asks for the run loop while it
// is being built, so both must be declared ahead of their users.
ModelPlatform::ModelPlatform(std::string root)
    : root_(std::move(root)),
      runLoop_([this] { return now_; }),
      application_(*this),
      workspace_(*this),
      alerts_(*this),
      bus_(*this),
      folders_(root_) {
    for (const char* sub : {"/home", "/Preferences", "/tmp", "/Library", "/Applications"})
        createDirectoryAtPath(root_ + sub);
}

ModelPlatform::~ModelPlatform() {
    // Another platform installed since is left in place.
    if (hasCurrent() && &current() == this) install(nullptr);
}

int ModelPlatform::runMainLoop() {
    runLoop_.fireDue();
    return 0;
}

void ModelPlatform::advance(double seconds) {
    const double target = now_ + seconds;
    // The deadline is read anew each round because a callback may schedule more work. From 100,
    // advance(5) with a timer at 103 fires it at 103, then ends at 105.
    for (auto next = runLoop_.nextDeadline(); next && *next <= target; next = runLoop_.nextDeadline()) {
        // After a jump a deadline can lie in the past; the clock must not go back to it.
        if (*next > now_) now_ = *next;
        if (runLoop_.fireDue() == 0) break;  // nothing may run in this mode
    }
    now_ = target;
    runLoop_.fireDue();
}

void ModelPlatform::openMenu(const StatusItemPtr& item) {
    if (!item || !item->menu()) return;
    RunLoop::ModeScope tracking(runLoop_, RunLoopMode::EventTracking);
    item->menu()->willOpen();
}

bool ModelPlatform::chooseMenuItem(const StatusItemPtr& item, std::int32_t tag) {
    if (!item || !item->menu()) return false;
    MenuItemPtr chosen;
    {
        RunLoop::ModeScope tracking(runLoop_, RunLoopMode::EventTracking);
        item->menu()->willOpen();
        for (const auto& i : item->menu()->itemArray()) {
            if (!i->isSeparatorItem() && i->tag() == tag) {
                chosen = i;
                break;
            }
        }
    }
    if (!chosen || !chosen->isEnabled()) return false;
    chosen->performAction();
    return true;
}

void ModelPlatform::terminateApplication(const std::string& bundlePath) {
    // The process goes first, so an observer that lists the applications no longer finds it. The
    // notification is posted even when no process matched.
    if (auto psn = processes_.findByBundlePath(bundlePath)) processes_.remove(*psn);
    postWorkspaceNotification(
        NSWorkspaceDidTerminateApplicationNotification,
        makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"NSApplicationPath", makeString(bundlePath)},
                                                                      {"NSApplicationName", makeString(bundlePath)}}));
}

void ModelPlatform::postWorkspaceNotification(const std::string& name, ObjectPtr userInfo) {
    workspace_.notificationCenter().postNotification(Notification{name, std::move(userInfo)});
}

void ModelApplication::terminate(const void* sender) {
    ++terminateRequests;
    lastTerminateSender = sender;
    if (terminated) return;
    // Set before the delegate is told, so a terminate call from within it is counted but not
    // announced again.
    terminated = true;
    if (auto* d = delegate())
        d->applicationWillTerminate(Notification{"NSApplicationWillTerminateNotification", nullptr});
}

void ModelApplication::activateIgnoringOtherApps(bool flag) {
    if (flag) ++activations;
}

int ModelAlerts::runModal(const Alert& alert) {
    shown.push_back(Shown{alert.messageText(), alert.informativeText(), alert.defaultButton(), alert.alertStyle(),
                          world_.runLoop().currentMode(), world_.now()});
    // The hook runs before the queue is read, so it can still add the answer for this alert.
    if (whileShown) whileShown(alert);
    if (answers.empty()) return NSAlertDefaultReturn;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

OSErr ModelSystemInfo::gestalt(OSType selector, std::int32_t* response) {
    ++queries;
    if (selector != fourCC("sysv")) return gestaltUndefSelectorErr;
    // Only "sysv" queries use up failures: with failuresLeft at 2, two fail and the third gives
    // systemVersion.
    if (failuresLeft > 0) {
        --failuresLeft;
        return gestaltUndefSelectorErr;
    }
    if (response) *response = systemVersion;
    return noErr;
}

namespace {

// The slash check compares whole folder names: "/Library/Fonts" is under "/Library", "/LibraryOld"
// is not.
bool isUnder(const std::string& path, const std::string& prefix) {
    return path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/');
}

bool hasSystemCopy(const std::string& path) {
    return isUnder(path, "/Library") || isUnder(path, "/Applications");
}

}  // namespace

std::string ModelFolders::hostPath(const std::string& path) const {
    ++mapped[path];
    // Like the host, the preferences live apart from the home folder, so a
    // file operation that forgets to map its path fails here too.
    const std::string preferences = homeDirectory() + "/Library/Preferences";
    if (isUnder(path, preferences)) return root_ + "/Preferences" + path.substr(preferences.size());
    if (hasSystemCopy(path)) return userOrSystemCopy(root_ + path, systemRoot() + path);
    return path;  // the home folder and the temporary folder already are below the root
}

std::vector<std::string> ModelFolders::hostFolders(const std::string& path) const {
    // The user's folder comes first. This branch does not count in `mapped`; the other one does,
    // through hostPath.
    if (hasSystemCopy(path)) return {root_ + path, systemRoot() + path};
    return {hostPath(path)};
}

}  // namespace platform::model
