#include "platform/model/model_system_events.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/property_list.h"

namespace platform::model {

namespace {

AEDesc codeDesc(DescType type, FourCharCode code) {
    AEDesc d;
    AECreateDesc(type, &code, sizeof code, &d);
    return d;
}

// An object specifier exactly as the Apple Event Manager builds it.
bool isSpecifier(const AEDesc& d, DescType want, const AEDesc& from, DescType form, const AEDesc& seld) {
    AEDesc expected;
    CreateObjSpecifier(want, const_cast<AEDesc*>(&from), form, const_cast<AEDesc*>(&seld), false, &expected);
    return d == expected;
}

const AEDesc* param(const AppleEvent& event, const char (&keyword)[5]) {
    for (const auto& [k, d] : event.items)
        if (k == fourCC(keyword)) return &d;
    return nullptr;
}

AEDesc elementOf(const ModelLoginItem& item) {
    if (item.element) return *item.element;
    AERecord record;
    AECreateList(nullptr, 0, true, &record);
    const AEDesc kind = codeDesc(typeType, fourCC("logi"));
    AEPutParamDesc(&record, fourCC("pcls"), &kind);
    if (item.path) {
        AEDesc text;
        AECoercePtr(typeUTF8Text, item.path->data(), item.path->size(), typeUnicodeText, &text);
        AEPutParamDesc(&record, fourCC("ppth"), &text);
    }
    if (item.hidden) {
        const Boolean flag = *item.hidden ? 1 : 0;
        AEPutParamPtr(&record, fourCC("hidn"), typeBoolean, &flag, 1);
    }
    return record;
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
        if (path != bundlePath_ || psn_) return;
        psn_ = psn;
        world_.bus().addPeer(psn, [this](const AppleEvent& e, AppleEvent& r) { handle(e, r); });
    };
}

ModelSystemEvents::~ModelSystemEvents() {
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
    std::int16_t err = errnFor ? errnFor(event) : 0;
    if (err == 0) {
        const std::string id = fourCCString(event.event->eventClass) + "/" + fourCCString(event.event->eventID);
        if (id == "core/getd") {
            err = list(event, reply);
        } else if (id == "core/crel") {
            err = create(event);
        } else if (id == "core/delo") {
            err = remove(event);
        } else {
            err = errAEEventNotHandled;
        }
    }
    if (err != 0 || errnZeroOnSuccess) AEPutParamPtr(&reply, keyErrorNumber, typeSInt16, &err, sizeof err);
    return err;
}

std::int16_t ModelSystemEvents::list(const AppleEvent& event, AppleEvent& reply) const {
    const AEDesc all = codeDesc(typeAbsoluteOrdinal, fourCC("all "));
    AEDesc allItems;
    AEDesc nothing;
    CreateObjSpecifier(fourCC("logi"), &nothing, fourCC("indx"), const_cast<AEDesc*>(&all), false, &allItems);
    const AEDesc* direct = param(event, "----");
    if (!direct || !isSpecifier(*direct, fourCC("prop"), allItems, fourCC("prop"), codeDesc(typeType, fourCC("pALL"))))
        return errAEEventNotHandled;
    AEDescList answer;
    AECreateList(nullptr, 0, false, &answer);
    for (const auto& item : items) {
        const AEDesc element = elementOf(item);
        AEPutDesc(&answer, 0, &element);
    }
    AEPutParamDesc(&reply, keyDirectObject, &answer);
    return 0;
}

std::int16_t ModelSystemEvents::create(const AppleEvent& event) {
    const AEDesc* kind = param(event, "kocl");
    const AEDesc* properties = param(event, "prdt");
    const AEDesc* where = param(event, "insh");
    if (!kind || *kind != codeDesc(typeType, fourCC("logi")) || !properties || !where) return paramErr;
    AERecord location;
    AECreateList(nullptr, 0, true, &location);
    AEPutParamPtr(&location, fourCC("kobj"), typeNull, nullptr, 0);
    const FourCharCode end = fourCC("end ");
    AEPutParamPtr(&location, fourCC("kpos"), typeEnumerated, &end, 4);
    AEDesc atEnd;
    AECoerceDesc(&location, typeInsertionLoc, &atEnd);
    if (*where != atEnd || properties->descriptorType != typeAERecord) return paramErr;

    char path[4096];
    std::size_t size = 0;
    if (const OSErr err = AEGetParamPtr(properties, fourCC("ppth"), typeUTF8Text, nullptr, path, sizeof path, &size);
        err != noErr)
        return err;
    if (size == 0 || size > sizeof path) return paramErr;
    ModelLoginItem item;
    item.path = std::string(path, size);
    Boolean hidden = 0;
    if (AEGetParamPtr(properties, fourCC("hidn"), typeBoolean, nullptr, &hidden, 1, nullptr) == noErr)
        item.hidden = hidden != 0;
    items.push_back(std::move(item));
    return 0;
}

std::int16_t ModelSystemEvents::remove(const AppleEvent& event) {
    const AEDesc* direct = param(event, "----");
    if (!direct || direct->items.size() != 4) return errAEEventNotHandled;
    const AEDesc& seld = direct->items[3].second;
    if (seld.descriptorType != typeSInt32 || seld.data.size() != 4) return errAEEventNotHandled;
    std::int32_t index = 0;
    std::memcpy(&index, seld.data.data(), 4);
    AEDesc nothing;
    if (!isSpecifier(*direct, fourCC("logi"), nothing, fourCC("indx"), seld)) return errAEEventNotHandled;
    if (index < 1 || static_cast<std::size_t>(index) > items.size()) return errAENoSuchObject;
    items.erase(items.begin() + (index - 1));
    return 0;
}

}  // namespace platform::model
