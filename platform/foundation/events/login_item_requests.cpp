/*
 * Recognises three Apple events about login items and builds parts of the answer to them.
 * readLoginItemRequest picks a reader by event ID, and the reader rebuilds the descriptor it
 * expects and compares it whole, so an event that says the same thing in another shape is refused.
 * *error ends as noErr only when a request is returned. loginItemElement and putErrorNumber work
 * the other way, writing a listing's record and the error number.
 */
#include "platform/foundation/events/login_item_requests.h"

#include <cstring>

namespace platform {

namespace {

AEDesc codeDesc(DescType type, FourCharCode code) {
    AEDesc d;
    AECreateDesc(type, &code, sizeof code, &d);
    return d;
}

AEDesc specifier(DescType want, AEDesc from, DescType form, AEDesc seld) {
    AEDesc d;
    CreateObjSpecifier(want, &from, form, &seld, false, &d);
    return d;
}

// The first item with the keyword wins. The pointer leads into the event, so it must not outlive
// it.
const AEDesc* param(const AppleEvent& event, AEKeyword keyword) {
    for (const auto& [k, d] : event.items)
        if (k == keyword) return &d;
    return nullptr;
}

std::optional<LoginItemRequest> readList(const AppleEvent& event, OSErr* error) {
    const AEDesc every =
        specifier(fourCC("logi"), AEDesc{}, fourCC("indx"), codeDesc(typeAbsoluteOrdinal, fourCC("all ")));
    const AEDesc* direct = param(event, keyDirectObject);
    // Only the property 'pALL' of every login item is answered; asking for a single property or a
    // single item falls through to errAEEventNotHandled.
    if (!direct || *direct != specifier(fourCC("prop"), every, fourCC("prop"), codeDesc(typeType, fourCC("pALL")))) {
        *error = errAEEventNotHandled;
        return std::nullopt;
    }
    *error = noErr;
    return LoginItemRequest{};
}

std::optional<LoginItemRequest> readCreate(const AppleEvent& event, OSErr* error) {
    *error = paramErr;
    const AEDesc* kind = param(event, fourCC("kocl"));
    const AEDesc* properties = param(event, fourCC("prdt"));
    const AEDesc* where = param(event, fourCC("insh"));
    if (!kind || *kind != codeDesc(typeType, fourCC("logi")) || !properties ||
        properties->descriptorType != typeAERecord || !where)
        return std::nullopt;
    AERecord location;
    AECreateList(nullptr, 0, true, &location);
    AEPutParamPtr(&location, fourCC("kobj"), typeNull, nullptr, 0);
    const FourCharCode end = fourCC("end ");
    AEPutParamPtr(&location, fourCC("kpos"), typeEnumerated, &end, sizeof end);
    AEDesc atEnd;
    AECoerceDesc(&location, typeInsertionLoc, &atEnd);
    // The only place accepted is the end of a null container, so an event that wants the item
    // inserted elsewhere gets paramErr.
    if (*where != atEnd) return std::nullopt;

    AEDesc path;
    if (const OSErr err = AEGetParamDesc(properties, fourCC("ppth"), typeUTF8Text, &path); err != noErr) {
        *error = err;
        return std::nullopt;
    }
    // A zero byte inside the path would cut it short wherever it is used as a C string, so it is
    // refused along with an empty path.
    if (path.data.empty() || std::memchr(path.data.data(), 0, path.data.size())) return std::nullopt;
    LoginItemRequest request;
    request.kind = LoginItemRequest::Kind::Create;
    request.path.assign(path.data.begin(), path.data.end());
    Boolean hidden = 0;
    // The flag is optional: without it `hidden` stays unset, which differs from false, and the
    // request still succeeds.
    if (AEGetParamPtr(properties, fourCC("hidn"), typeBoolean, nullptr, &hidden, 1, nullptr) == noErr)
        request.hidden = hidden != 0;
    *error = noErr;
    return request;
}

std::optional<LoginItemRequest> readDelete(const AppleEvent& event, OSErr* error) {
    *error = errAEEventNotHandled;
    const AEDesc* direct = param(event, keyDirectObject);
    // Item 3 is taken to be the key data. The comparison below rebuilds the specifier around it,
    // which also proves the class, container and key form.
    if (!direct || direct->items.size() != 4) return std::nullopt;
    const AEDesc& seld = direct->items[3].second;
    if (seld.descriptorType != typeSInt32 || seld.data.size() != 4 ||
        *direct != specifier(fourCC("logi"), AEDesc{}, fourCC("indx"), seld))
        return std::nullopt;
    LoginItemRequest request;
    request.kind = LoginItemRequest::Kind::Delete;
    // The number is handed on as sent, without a range check; the memcpy needs the size of 4
    // tested above.
    std::memcpy(&request.elementNumber, seld.data.data(), 4);
    *error = noErr;
    return request;
}

}  // namespace

std::optional<LoginItemRequest> readLoginItemRequest(const AppleEvent& event, OSErr* error) {
    // Gives the readers somewhere to write when the caller passes no error pointer.
    OSErr ignored = noErr;
    if (!error) error = &ignored;
    *error = errAEEventNotHandled;
    if (!event.event || event.event->eventClass != fourCC("core")) return std::nullopt;
    switch (event.event->eventID) {
        case fourCC("getd"):
            return readList(event, error);
        case fourCC("crel"):
            return readCreate(event, error);
        case fourCC("delo"):
            return readDelete(event, error);
        default:
            return std::nullopt;
    }
}

AERecord loginItemElement(const std::string& path, std::optional<bool> hidden) {
    AERecord record;
    AECreateList(nullptr, 0, true, &record);
    const AEDesc kind = codeDesc(typeType, fourCC("logi"));
    AEPutParamDesc(&record, fourCC("pcls"), &kind);
    AEDesc text;
    if (AECoercePtr(typeUTF8Text, path.data(), path.size(), typeUnicodeText, &text) != noErr)
        AECreateDesc(typeUTF8Text, path.data(), path.size(), &text);  // not UTF-8: the bytes as they are
    AEPutParamDesc(&record, fourCC("ppth"), &text);
    // An unknown state leaves the key out, so the receiver can tell it from "not hidden".
    if (hidden) {
        const Boolean flag = *hidden ? 1 : 0;
        AEPutParamPtr(&record, fourCC("hidn"), typeBoolean, &flag, 1);
    }
    return record;
}

void putErrorNumber(AppleEvent* reply, OSErr error, bool evenWhenZero) {
    if (reply && (error != noErr || evenWhenZero))
        AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &error, sizeof error);
}

}  // namespace platform
