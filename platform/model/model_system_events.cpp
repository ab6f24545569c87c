/*
 * Plays the login-item side of System Events in memory. The constructor writes a small bundle to
 * disk and registers it for its creator code, so that it can be found and launched. A launch, or a
 * direct start, then puts handle on the event bus as the peer of the new process. Events are read
 * there as list, create or delete requests against `items`. The model platform must outlive this
 * object, because the destructor still reaches into it.
 */
#include "platform/model/model_system_events.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/events/login_item_requests.h"
#include "platform/foundation/formats/property_list.h"

namespace platform::model {

namespace {

// A ready-made element wins over path and hidden. An item without a path becomes an empty record,
// and its hidden flag is dropped.
AEDesc elementOf(const ModelLoginItem& item) {
    if (item.element) return *item.element;
    if (!item.path) {
        AERecord record;
        AECreateList(nullptr, 0, true, &record);
        return record;
    }
    return loginItemElement(*item.path, item.hidden);
}

}  // namespace

ModelSystemEvents::ModelSystemEvents(ModelPlatform& world, std::string bundlePath)
    : world_(world), bundlePath_(std::move(bundlePath)) {
    namespace fs = std::filesystem;
    const fs::path contents = fs::path(world_.folders().hostPath(bundlePath_)) / "Contents";
    fs::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.plist", std::ios::binary) << dataFromPropertyList(makeDictionary(
        std::vector<std::pair<std::string, ObjectPtr>>{{"CFBundleExecutable", makeString("System Events")},
                                                       {"CFBundleIdentifier", makeString("org.vantle.systemevents")},
                                                       {"CFBundleSignature", makeString("sevs")}}));
    std::ofstream(contents / "MacOS" / "System Events", std::ios::binary) << "";
    world_.processes().applicationsByCreator["sevs"] = bundlePath_;
    world_.processes().onLaunchApplication = [this](const std::string& path, const ProcessSerialNumber& psn) {
        // Other bundles are ignored, and so is a second launch while running: the first process
        // stays the peer. After quit, the next launch registers again.
        if (path != bundlePath_ || psn_) return;
        psn_ = psn;
        world_.bus().addPeer(psn, [this](const AppleEvent& e, AppleEvent& r) { handle(e, r); });
    };
}

ModelSystemEvents::~ModelSystemEvents() {
    // The hook captures this, so it must not outlast the object.
    world_.processes().onLaunchApplication = nullptr;
    if (psn_) world_.bus().removePeer(*psn_);
}

ProcessSerialNumber ModelSystemEvents::start() {
    if (psn_) return *psn_;
    ModelProcess p;
    p.executable = bundlePath_ + "/Contents/MacOS/System Events";
    p.bundleIdentifier = "org.vantle.systemevents";
    p.creator = "sevs";
    p.name = "System Events";
    // Added straight to the process table, so this start is neither logged as a launch nor passed
    // to the launch hook.
    psn_ = world_.processes().add(std::move(p));
    world_.bus().addPeer(*psn_, [this](const AppleEvent& e, AppleEvent& r) { handle(e, r); });
    return *psn_;
}

void ModelSystemEvents::quit() {
    if (!psn_) return;
    world_.bus().removePeer(*psn_);
    world_.processes().remove(*psn_);
    psn_.reset();
}

std::vector<std::string> ModelSystemEvents::paths() const {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.path.value_or(""));
    return out;
}

std::int16_t ModelSystemEvents::handle(const AppleEvent& event, AppleEvent& reply) {
    received.push_back(event);
    OSErr err = errnFor ? errnFor(event) : 0;
    if (err == 0) {
        const auto request = readLoginItemRequest(event, &err);
        if (request) {
            switch (request->kind) {
                case LoginItemRequest::Kind::List: {
                    AEDescList answer;
                    AECreateList(nullptr, 0, false, &answer);
                    for (const auto& item : items) {
                        const AEDesc element = elementOf(item);
                        // Index 0 appends, so the reply keeps the order that delete requests count
                        // in.
                        AEPutDesc(&answer, 0, &element);
                    }
                    AEPutParamDesc(&reply, keyDirectObject, &answer);
                    break;
                }
                case LoginItemRequest::Kind::Create:
                    items.push_back(ModelLoginItem{request->path, request->hidden, std::nullopt});
                    break;
                case LoginItemRequest::Kind::Delete:
                    // Element numbers start at 1: with three items, 3 erases items[2], while 0 and
                    // 4 are errors. Items behind a deleted one move up, so their numbers change.
                    if (request->elementNumber < 1 || static_cast<std::size_t>(request->elementNumber) > items.size()) {
                        err = errAENoSuchObject;
                    } else if (!keepDeletedItems) {
                        items.erase(items.begin() + (request->elementNumber - 1));
                    }
                    break;
            }
        }
    }
    // A failure travels only in the reply: the bus callbacks drop the returned number, and the
    // send itself still gives noErr.
    putErrorNumber(&reply, err, errnZeroOnSuccess);
    return err;
}

}  // namespace platform::model
