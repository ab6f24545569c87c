// Finding or launching System Events, and the one send every message takes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LoginItemsAE/LoginItemsAE_internal.h"
#include "platform/services/launch_services.h"
#include "platform/services/platform.h"

using namespace platform;

namespace {

// Printed with the line number handed to LIAE_REQUIRE; neither follows this file's real name or
// line numbers.
constexpr const char* kModulePath = "Sources/LoginItemsAE/LoginItemsAE";
constexpr OSType kSystemEventsCreator = fourCC("sevs");

// The match is by creator code, not by name or path. A process whose information cannot be had is
// no match, and the search goes on.
bool isSystemEvents(const ProcessSerialNumber& psn) {
    ObjectPtr info = ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask);
    const Dictionary* dict = info ? info->as<Dictionary>() : nullptr;
    if (!dict) return false;
    const auto creator = stringValue(dict->objectForKey("FileCreator"));
    return creator && *creator == "sevs";
}

// The application is found by its creator and its reference turned into an FSSpec, the form the
// launch block takes. launchContinue keeps the calling process running, and *psnPtr is written
// only on success.
OSStatus LaunchSystemEvents(ProcessSerialNumber* psnPtr) {
    FSRef appRef;
    OSStatus err = LSFindApplicationForInfo(kSystemEventsCreator, std::nullopt, std::nullopt, &appRef, nullptr);
    FSSpec appSpec;
    if (err == noErr) err = FSGetCatalogInfo(&appRef, kFSCatInfoNone, nullptr, nullptr, &appSpec, nullptr);
    if (err == noErr) {
        LaunchParamBlockRec lpb;
        lpb.launchBlockID = extendedBlock;
        lpb.launchEPBLength = extendedBlockLen;
        lpb.launchControlFlags = launchContinue | launchNoFileFlags;
        lpb.launchAppSpec = &appSpec;
        err = LaunchApplication(&lpb);
        if (err == noErr) *psnPtr = lpb.launchProcessSN;
    }
    return err;
}

OSStatus FindSystemEventsProcess(ProcessSerialNumber* psnPtr) {
    // kNoProcess makes GetNextProcess start at the head of the process list; each call then moves
    // psn on by one.
    ProcessSerialNumber psn{0, kNoProcess};
    OSStatus err = noErr;
    bool found = false;
    do {
        err = GetNextProcess(&psn);
        if (err == noErr) found = isSystemEvents(psn);
    } while (err == noErr && !found);
    // The loop ends with noErr only on a match. Only procNotFound, the end of the list, leads to a
    // launch; other errors go back to the caller.
    if (err == noErr) {
        *psnPtr = psn;
    } else if (err == procNotFound) {
        err = LaunchSystemEvents(psnPtr);
    }
    return err;
}

}  // namespace

void LIAEFailedAssertion(unsigned line, const char* expression) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", kModulePath, line, expression);
    std::fflush(stderr);
    std::abort();
}

void AEDisposeDescQ(AEDesc* descPtr) {
    const OSErr junk = AEDisposeDesc(descPtr);
    LIAE_REQUIRE(junk == noErr, 183, "junk == noErr");
}

OSStatus SendEventToSystemEventsWithParameters(AEEventClass theClass, AEEventID theEvent, AppleEvent* reply, ...) {
    LIAE_REQUIRE((reply == nullptr) || (reply->descriptorType == typeNull), 368,
                 "(reply == NULL) || (reply->descriptorType == typeNull)");
    AEAddressDesc targetAddress;
    AppleEvent event;
    AppleEvent localReply;

    ProcessSerialNumber psn;
    OSStatus err = FindSystemEventsProcess(&psn);
    if (err == noErr) {
        // The address is the high half followed by the low half, each four bytes in the machine's
        // own byte order.
        std::uint8_t address[8];
        std::memcpy(address, &psn.highLongOfPSN, 4);
        std::memcpy(address + 4, &psn.lowLongOfPSN, 4);
        err = AECreateDesc(typeProcessSerialNumber, address, sizeof address, &targetAddress);
    }
    if (err == noErr)
        err = AECreateAppleEvent(theClass, theEvent, &targetAddress, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr) {
        va_list ap;
        va_start(ap, reply);
        for (;;) {
            // LIAEAddRefAtEnd, for instance, passes three pairs and then 0u: three parameters are
            // put and the fourth keyword read ends the loop. Both ways of leaving it, the
            // terminator and an error, reach va_end.
            const auto keyword = static_cast<AEKeyword>(va_arg(ap, unsigned int));
            if (keyword == 0) break;
            const AEDesc* thisDesc = va_arg(ap, AEDesc*);
            LIAE_REQUIRE(thisDesc != nullptr, 402, "thisDesc != NULL");
            err = AEPutParamDesc(&event, keyword, thisDesc);
            if (err != noErr) break;
        }
        va_end(ap);
    }
    // Blocks the caller for up to 300 ticks, about five seconds; a timeout comes back as an error
    // status.
    if (err == noErr) err = AESendMessage(&event, &localReply, kAEWaitReply, kAETimeoutTicks);

    // System Events reports a failure of the handler under 'errn'.
    if (err == noErr && localReply.descriptorType != typeNull) {
        std::int16_t replyErr = 0;
        DescType junkType = 0;
        std::size_t junkSize = 0;
        // A reply without an error number is the normal success and leaves err alone. One that
        // carries -1728 makes the status -1728.
        const OSErr readErr =
            AEGetParamPtr(&localReply, keyErrorNumber, typeSInt16, &junkType, &replyErr, sizeof replyErr, &junkSize);
        if (readErr == noErr) {
            err = replyErr;
        } else if (readErr != errAEDescNotFound) {
            // An error number that cannot be read is no success.
            err = readErr;
        }
    }

    // Ownership of the answer moves to the caller, and the local descriptor is reset so that only
    // one owner remains. In the other cases the answer is released here and the caller's reply
    // stays null.
    if (err == noErr && reply != nullptr) {
        *reply = std::move(localReply);
        localReply = AEDesc{};
    } else {
        AEDisposeDescQ(&localReply);
    }
    AEDisposeDescQ(&event);
    AEDisposeDescQ(&targetAddress);
    // A send that succeeds without any answer also aborts here when the caller asked for a reply.
    LIAE_REQUIRE((reply == nullptr) || ((err == noErr) == (reply->descriptorType != typeNull)), 423,
                 "(reply == NULL) || ((err == noErr) == (reply->descriptorType != typeNull))");
    return err;
}
