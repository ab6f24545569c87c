/*
 * Carries the Apple events between the agent and its companion. Outgoing ones pass through
 * sendToCompanion, which addresses them to mTargetAppAed and collects a reply if the caller wants
 * one. Incoming ones are a status query, answered with a small property list, and a button action,
 * forwarded or turned into a launch. The query sets mOpenAppStatus, which decides between
 * forwarding and launching from then on.
 */
#include <cstring>

#include "controller/VantleCntlr.h"
#include "platform/foundation/formats/property_list.h"

using namespace platform;

namespace {

constexpr AEEventClass kCompanionClass = fourCC("mwZK");
constexpr AEEventClass kStatusQueryClass = fourCC("rbJX");
constexpr AEEventID kStatusQueryID = fourCC("CkSt");
constexpr AEEventID kConnectID = fourCC("Cnct");
constexpr AEKeyword kParm = fourCC("Parm");
constexpr AEKeyword kPmSt = fourCC("PmSt");
constexpr AEKeyword kPmLa = fourCC("PmLa");
constexpr AEKeyword kRtrn = fourCC("Rtrn");
constexpr AESendMode kSendNoWait = kAECanInteract;                  // 32
constexpr AESendMode kSendAndWait = kAEWaitReply | kAECanInteract;  // 35

// The value's bytes go out as they are, so T must have the size its type code implies: two bytes
// for typeSInt16, four for typeSInt32.
template <class T>
AppleEventDescriptorPtr scalar(DescType type, T value) {
    return AppleEventDescriptor::descriptorWithDescriptorType(type, &value, sizeof value);
}

std::int32_t int32Parameter(const AppleEventDescriptor& event, AEKeyword keyword) {
    // A missing parameter reads as 0 and cannot be told from one that was sent as 0.
    auto param = event.descriptorForKeyword(keyword);
    return param ? param->int32Value() : 0;
}

}  // namespace

void VantleCntlr::setAppleEvent() {
    auto* manager = AppleEventManager::sharedAppleEventManager();
    if (!manager) return;
    // The handlers stay for the agent's whole life, as the controller does.
    manager->setEventHandler([this](const AppleEvent& e, AppleEvent& r) { handleCheckStatus(e, r); }, kStatusQueryClass,
                             kStatusQueryID);
    // The same class and ID serve both directions: transConnectInfo sends this event to the
    // companion.
    manager->setEventHandler([this](const AppleEvent& e, AppleEvent& r) { handleButtonAction(e, r); }, kCompanionClass,
                             kConnectID);
}

// True means that the event was built and handed to AESendMessage, whose result is dropped; it
// does not mean delivery. False means no target or no event. A caller that passes a reply pointer
// must also use a mode that waits, as kSendAndWait does.
bool VantleCntlr::sendToCompanion(AEEventClass eventClass, AEEventID eventID,
                                  const std::vector<std::pair<AEKeyword, AppleEventDescriptorPtr>>& params,
                                  AESendMode mode, long timeOut, AppleEventDescriptorPtr* reply) {
    if (!mTargetAppAed) return false;
    auto event = AppleEventDescriptor::appleEventWithEventClass(eventClass, eventID, mTargetAppAed,
                                                                kAutoGenerateReturnID, kAnyTransactionID);
    if (!event) return false;
    for (const auto& [keyword, descriptor] : params) event->setParamDescriptor(descriptor, keyword);

    if (!reply) {
        (void)AESendMessage(&event->aeDesc(), nullptr, mode, timeOut);
        return true;
    }
    // The descriptor made from it takes over its storage without a copy, so it is not disposed of
    // here.
    AppleEvent answer;  // the null descriptor until a reply lands in it
    (void)AESendMessage(&event->aeDesc(), &answer, mode, timeOut);
    *reply = AppleEventDescriptor::initWithAEDescNoCopy(answer);
    return true;
}

void VantleCntlr::transConnectInfo(std::int16_t connectStatus, std::uint32_t btnStatus, std::uint32_t appStatus) {
    sendToCompanion(kCompanionClass, kConnectID,
                    {{kParm, scalar(typeSInt16, connectStatus)},
                     {kPmSt, scalar(typeSInt32, btnStatus)},
                     {kPmLa, scalar(typeSInt32, appStatus)}},
                    kSendNoWait, kAEDefaultTimeout, nullptr);
}

void VantleCntlr::transAppDataCheck(bool flag) {
    (void)flag;  // the settings are read again whatever the caller passes
    AppleEventDescriptorPtr reply;
    // Waits for the companion without a time limit, so the settings are read after its answer.
    // Without a target the method returns here, and no jobs are inserted.
    if (!sendToCompanion(kCompanionClass, fourCC("Data"), {}, kSendAndWait, kNoTimeOut, &reply)) return;
    auto result = reply ? reply->paramDescriptorForKeyword(kRtrn) : nullptr;
    [[maybe_unused]] const std::int32_t returned = result ? result->int32Value() : 0;
    checkAppDataPlist(true);
}

void VantleCntlr::transCloseAppInfo() {
    // The standard quit event, which belongs to the core class and not to the companion's own.
    sendToCompanion(fourCC("aevt"), fourCC("quit"), {}, kSendNoWait, kAEDefaultTimeout, nullptr);
}

void VantleCntlr::transAppActiveWindowInfo() {
    sendToCompanion(kCompanionClass, fourCC("actW"), {{kParm, scalar(typeSInt32, std::int32_t{1})}}, kSendNoWait,
                    kAEDefaultTimeout, nullptr);
}

void VantleCntlr::transVersionPanelInfo() {
    AppleEventDescriptorPtr reply;  // disposed unread
    // Asking for a reply makes the agent wait until the companion has dealt with the event,
    // although the answer is not used.
    sendToCompanion(kCompanionClass, fourCC("verI"), {{kParm, scalar(typeSInt32, std::int32_t{1})}}, kSendAndWait,
                    kNoTimeOut, &reply);
}

void VantleCntlr::transScanInfo(std::int32_t jobNumber) {
    sendToCompanion(kCompanionClass, fourCC("Scan"), {{kParm, scalar(typeSInt32, jobNumber)}}, kSendNoWait,
                    kAEDefaultTimeout, nullptr);
}

void VantleCntlr::handleCheckStatus(const AppleEvent&, AppleEvent& reply) {
    ObjectPtr launchType;
    ObjectPtr dataForScan;
    // A button press goes before a scan mode, and a scan mode before the plain connection status.
    // With mButtonStatus 2 and mConnectErr 0 the reply holds type 2 and data 2; with mConnectErr
    // -1 the type stays 2 but the data is 0.
    if (mButtonStatus != 0) {
        launchType = makeInt(2);
        dataForScan = makeUInt(mConnectErr == 0 ? mButtonStatus : 0u);
    } else if (mScanModeNum != 0) {
        launchType = makeInt(1);
        dataForScan = makeInt(mScanModeNum);
    } else {
        launchType = makeInt(0);
        dataForScan = makeInt(mConnectErr);
    }
    const std::string xml = dataFromPropertyList(makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{
        {"KIVCom_LaunchType", launchType}, {"KIVCom_DataForScan", dataForScan}}));
    auto status = AppleEventDescriptor::descriptorWithDescriptorType(typeAppParameters,
                                                                     std::vector<std::uint8_t>(xml.begin(), xml.end()));
    if (status) AEPutParamDesc(&reply, kRtrn, &status->aeDesc());

    mOpenAppStatus = 1;
    if (mVersionPanel) mVersionPanel->orderOut();
    // Resumes the polling that a launch stopped; it changes nothing if the timer already runs.
    runTimer();
}

void VantleCntlr::handleButtonAction(const AppleEvent& event, AppleEvent&) {
    const AppleEventDescriptor incoming(event);
    const auto pmSt = static_cast<std::uint32_t>(int32Parameter(incoming, kPmSt));
    const std::int32_t pmLa = int32Parameter(incoming, kPmLa);

    if (mOpenAppStatus) {
        // Stored so that the next poll, reading the same buttons and an unchanged connection, does
        // not report them a second time.
        mButtonStatus = pmSt;
        transConnectInfo(0, pmSt, mOpenAppStatus);
    } else if (pmLa != 0 || mStartingAppPlugInScn) {
        // Without an open companion, a PmLa other than 0 or the start setting is needed; otherwise
        // the event has no effect.
        launchMainApp();
    }
}
