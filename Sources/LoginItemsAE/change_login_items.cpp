// Adding a login item at the end and removing one by position.
#include <cstring>

#include "LoginItemsAE/LoginItemsAE.h"
#include "LoginItemsAE/LoginItemsAE_internal.h"

using namespace platform;

namespace {
constexpr std::size_t kPathBufferSize = 1024;
}  // namespace

// Three descriptors go into the 'crel' message: the class to create, a record of the new item's
// properties, and the place to put it. Each step runs only while err is noErr, and the disposals
// at the end run on every path, since a descriptor that was not reached is still null.
OSStatus LIAEAddRefAtEnd(const FSRef* item, Boolean hideIt) {
    LIAE_REQUIRE(item != nullptr, 530, "item != NULL");
    AEDesc newItemDesc;
    AERecord recordDesc;
    AEDesc insertionLocation;

    OSStatus err = AECreateDesc(typeType, &cLoginItemLocal, sizeof cLoginItemLocal, &newItemDesc);
    if (err == noErr) err = AECreateList(nullptr, 0, true, &recordDesc);
    if (err == noErr) {
        std::uint8_t path[kPathBufferSize];
        AEDesc pathDesc;
        err = FSRefMakePath(item, path, sizeof path);
        // The path has to end in a zero byte, because strlen measures it for the coercion. The
        // terminator itself is left out of the text.
        if (err == noErr)
            err = AECoercePtr(typeUTF8Text, path, std::strlen(reinterpret_cast<const char*>(path)), typeUnicodeText,
                              &pathDesc);
        if (err == noErr) err = AEPutParamDesc(&recordDesc, fourCC("ppth"), &pathDesc);
        if (err == noErr) err = AEPutParamPtr(&recordDesc, fourCC("hidn"), typeBoolean, &hideIt, sizeof hideIt);
        AEDisposeDescQ(&pathDesc);
    }
    if (err == noErr) {
        AERecord locationRecord;
        // The location pairs a null object, meaning System Events itself, with the position 'end
        // ', and the record is then coerced to a real insertion location.
        err = AECreateList(nullptr, 0, true, &locationRecord);
        if (err == noErr) err = AEPutParamPtr(&locationRecord, fourCC("kobj"), typeNull, nullptr, 0);
        if (err == noErr)
            err = AEPutParamPtr(&locationRecord, fourCC("kpos"), typeEnumerated, &kAEEndLocal, sizeof kAEEndLocal);
        if (err == noErr) err = AECoerceDesc(&locationRecord, typeInsertionLoc, &insertionLocation);
        AEDisposeDescQ(&locationRecord);
    }
    // With a null reply the caller gets only the status. The list must end in 0u, as the receiver
    // reads each keyword as an unsigned int.
    if (err == noErr)
        err =
            SendEventToSystemEventsWithParameters(fourCC("core"), fourCC("crel"), nullptr, fourCC("kocl"), &newItemDesc,
                                                  fourCC("prdt"), &recordDesc, fourCC("insh"), &insertionLocation, 0u);
    AEDisposeDescQ(&newItemDesc);
    AEDisposeDescQ(&recordDesc);
    AEDisposeDescQ(&insertionLocation);
    return err;
}

OSStatus LIAERemove(std::int32_t itemIndex) {
    // Each removal moves later items up by one, so remove several from the highest index down: 3
    // before 1.
    LIAE_REQUIRE(itemIndex >= 0, 618, "itemIndex >= 0");
    AEDesc indexDesc;
    AEDesc loginItemAtIndex;
    AEDesc container = kAENull;

    // System Events counts its elements from 1. The largest index wraps
    // around to a number no element has rather than overflow.
    const auto elementNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(itemIndex) + 1u);
    // Index 0 gives element 1, and 2147483647 gives -2147483648.
    OSStatus err = AECreateDesc(typeSInt32, &elementNumber, sizeof elementNumber, &indexDesc);
    if (err == noErr)
        err = CreateObjSpecifier(cLoginItemLocal, &container, fourCC("indx"), &indexDesc, false, &loginItemAtIndex);
    if (err == noErr)
        err = SendEventToSystemEventsWithParameters(fourCC("core"), fourCC("delo"), nullptr, keyDirectObject,
                                                    &loginItemAtIndex, 0u);
    AEDisposeDescQ(&indexDesc);
    AEDisposeDescQ(&loginItemAtIndex);
    return err;
}
