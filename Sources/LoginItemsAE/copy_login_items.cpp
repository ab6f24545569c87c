// Listing the login items: one 'getd' of all properties of every item.
#include <cstring>
#include <vector>

#include "LoginItemsAE/LoginItemsAE.h"
#include "LoginItemsAE/LoginItemsAE_internal.h"

using namespace platform;

namespace {

constexpr std::size_t kPathBufferSize = 1024;

// The item's path as UTF-8. Up to 1023 bytes go through the fixed buffer; a
// longer path is read again whole, so no item is mistaken for the folder a
// cut-off path would name.
OSStatus readItemPath(const AERecord* item, std::vector<std::uint8_t>* path) {
    std::uint8_t buffer[kPathBufferSize];
    DescType junkType = 0;
    std::size_t actualSize = 0;
    // The size reported back is that of the whole path, even when only the first 1023 bytes
    // fitted, so comparing it with the limit shows whether the path was cut.
    OSStatus err =
        AEGetParamPtr(item, fourCC("ppth"), typeUTF8Text, &junkType, buffer, kPathBufferSize - 1, &actualSize);
    if (err != noErr) return err;
    if (actualSize <= kPathBufferSize - 1) {
        path->assign(buffer, buffer + actualSize);
        return noErr;
    }
    // For a path of 1500 bytes the first read delivers 1023 and reports 1500; the vector is then
    // sized to 1500 and filled by a second read.
    path->assign(actualSize, 0);
    err = AEGetParamPtr(item, fourCC("ppth"), typeUTF8Text, &junkType, path->data(), path->size(), &actualSize);
    if (err == noErr && actualSize != path->size()) err = kCFGeneralFailure;
    return err;
}

// A path that resolves to a file reference gives its URL from there, which knows whether it is a
// folder. Any other path, such as that of an item since deleted, is turned into a URL from its
// bytes alone and taken as not a folder.
std::optional<URL> itemURL(const std::vector<std::uint8_t>& path) {
    // Up to the first zero byte, as a C string would be.
    const char* bytes = path.empty() ? "" : reinterpret_cast<const char*>(path.data());
    const std::string text(bytes, strnlen(bytes, path.size()));
    FSRef ref;
    if (FSPathMakeRef(text, &ref)) return CFURLCreateFromFSRef(ref);
    return CFURLCreateFromFileSystemRepresentation(path.data(), path.size(), false);
}

// Items gather in a local array that is handed over only after the last one succeeded, so one
// unreadable path or URL fails the whole list. An empty list is a success and gives an empty
// array, not null.
OSStatus CreateCFArrayFromAEDescList(const AEDescList* descList, ObjectPtr* itemsPtr) {
    LIAE_REQUIRE(*itemsPtr == nullptr, 218, "*itemsPtr == NULL");
    std::vector<ObjectPtr> array;
    long itemCount = 0;
    OSStatus err = AECountItems(descList, &itemCount);
    // Apple event lists count from 1, so the last index is itemCount itself.
    for (long itemIndex = 1; err == noErr && itemIndex <= itemCount; ++itemIndex) {
        AERecord thisItem;
        AEKeyword junkKeyword = 0;
        err = AEGetNthDesc(descList, itemIndex, typeAERecord, &junkKeyword, &thisItem);
        std::vector<std::uint8_t> path;
        if (err == noErr) err = readItemPath(&thisItem, &path);
        std::optional<URL> url;
        if (err == noErr) {
            url = itemURL(path);
            if (!url) err = kCFGeneralFailure;
        }
        if (err == noErr) {
            Boolean hidden = 0;
            // A missing or unreadable flag counts as not hidden and does not fail the list.
            if (AEGetParamPtr(&thisItem, fourCC("hidn"), typeBoolean, nullptr, &hidden, 1, nullptr) != noErr)
                hidden = 0;
            array.push_back(makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
                {"URL", makeString(url->absoluteString())}, {"Hidden", makeBool(hidden != 0)}}));
        }
        // Runs on the failing pass too, because err is tested only when the loop comes round
        // again.
        AEDisposeDescQ(&thisItem);
    }
    if (err == noErr) *itemsPtr = makeArray(std::move(array));
    LIAE_REQUIRE((err == noErr) == (*itemsPtr != nullptr), 338, "(err == noErr) == (*itemsPtr != NULL)");
    return err;
}

}  // namespace

// The request is built from the inside out: the ordinal 'all ' selects every login item, and that
// selection is the container for the property 'pALL'. One answer thus brings a list with a record
// for each item.
OSStatus LIAECopyLoginItems(ObjectPtr* itemsPtr) {
    LIAE_REQUIRE(itemsPtr != nullptr, 446, "itemsPtr != NULL");
    LIAE_REQUIRE(*itemsPtr == nullptr, 447, "*itemsPtr == NULL");
    AEDesc allDesc;
    AEDesc loginItemsDesc;
    AEDesc propDesc;
    AEDesc loginItemsPropsDesc;
    AppleEvent reply;
    AEDescList replyList;
    AEDesc container = kAENull;

    OSStatus err = AECreateDesc(typeAbsoluteOrdinal, &kAEAllLocal, sizeof kAEAllLocal, &allDesc);
    if (err == noErr)
        err = CreateObjSpecifier(cLoginItemLocal, &container, fourCC("indx"), &allDesc, false, &loginItemsDesc);
    if (err == noErr) err = AECreateDesc(typeType, &keyAEPropertiesLocal, sizeof keyAEPropertiesLocal, &propDesc);
    if (err == noErr)
        err =
            CreateObjSpecifier(fourCC("prop"), &loginItemsDesc, fourCC("prop"), &propDesc, false, &loginItemsPropsDesc);
    // The specifiers were created with false for disposing their inputs, so the inputs are
    // released here, once the outer specifier no longer needs them.
    AEDisposeDescQ(&allDesc);
    AEDisposeDescQ(&loginItemsDesc);
    AEDisposeDescQ(&propDesc);

    if (err == noErr)
        err = SendEventToSystemEventsWithParameters(fourCC("core"), fourCC("getd"), &reply, keyDirectObject,
                                                    &loginItemsPropsDesc, 0u);
    if (err == noErr) err = AEGetParamDesc(&reply, keyDirectObject, typeAEList, &replyList);
    if (err == noErr) err = CreateCFArrayFromAEDescList(&replyList, itemsPtr);

    AEDisposeDescQ(&reply);
    AEDisposeDescQ(&replyList);
    AEDisposeDescQ(&loginItemsPropsDesc);
    LIAE_REQUIRE((err == noErr) == (*itemsPtr != nullptr), 506, "(err == noErr) == (*itemsPtr != NULL)");
    return err;
}
