/*
 * Carries Apple events between the agent and scripted peers inside one process. An outgoing event
 * is logged, matched to a peer by its target address and answered by calling that peer on the
 * spot. An incoming one goes through incoming_, which handles it, lets it wait or refuses it. That
 * queue is held while a peer runs, so an event the peer sends back is not handled inside the
 * agent's own send.
 */
#include <cstring>
#include <memory>

#include "platform/model/model_platform.h"

namespace platform::model {

namespace {
// kAEWaitReply is 3 and contains the bits of kAENoReply (1) and kAEQueueReply (2), so a plain
// nonzero test would take those modes for a wait.
bool waitsForReply(std::int32_t mode) {
    return (mode & kAEWaitReply) == kAEWaitReply;
}
}  // namespace

ModelEventBus::ModelEventBus(ModelPlatform& world) : world_(world), incoming_(&world.runLoop()) {}

void ModelEventBus::addPeer(const std::string& bundleIdentifier, Peer peer) {
    byBundle_[bundleIdentifier] = std::move(peer);
}
void ModelEventBus::addPeer(const ProcessSerialNumber& psn, Peer peer) {
    byProcess_[psn.lowLongOfPSN] = std::move(peer);
}
void ModelEventBus::removePeer(const std::string& bundleIdentifier) {
    byBundle_.erase(bundleIdentifier);
}
void ModelEventBus::removePeer(const ProcessSerialNumber& psn) {
    byProcess_.erase(psn.lowLongOfPSN);
}

ModelEventBus::Peer* ModelEventBus::findPeer(const AEDesc& event) {
    if (!event.event || event.event->target.empty()) return nullptr;
    const AEDesc& target = event.event->target.front();
    if (target.descriptorType == typeApplicationBundleID) {
        auto it = byBundle_.find(std::string(target.data.begin(), target.data.end()));
        return it == byBundle_.end() ? nullptr : &it->second;
    }
    // The eight bytes are the high half, then the low half; the table is keyed by the low one,
    // hence the offset of 4.
    if (target.descriptorType == typeProcessSerialNumber && target.data.size() == 8) {
        std::uint32_t low = 0;
        std::memcpy(&low, target.data.data() + 4, 4);
        auto it = byProcess_.find(low);
        return it == byProcess_.end() ? nullptr : &it->second;
    }
    return nullptr;
}

OSStatus ModelEventBus::send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) {
    // Logged before anything can fail, so refused and unaddressed sends are in `sent` too.
    sent.push_back(
        Sent{event, sendMode, timeOutInTicks, world_.runLoop().currentMode(), world_.now(), reply != nullptr});
    if (failSendsWith) return *failSendsWith;
    Peer* peer = findPeer(event);
    if (!peer) return procNotFound;
    AppleEvent answer;
    AECreateAppleEvent(fourCC("aevt"), fourCC("ansr"), nullptr, kAutoGenerateReturnID, kAnyTransactionID, &answer);
    // The peer runs within our send here; what it sends us meanwhile waits,
    // as it would behind a real send.
    const IncomingEvents::Hold hold(incoming_);
    (*peer)(event, answer);
    if (waitsForReply(sendMode) && reply) *reply = std::move(answer);
    return noErr;
}

OSErr ModelEventBus::deliverToAgent(const AppleEvent& event, AppleEvent* reply) {
    struct Result {
        bool now = true;
        OSErr status = noErr;
        AppleEvent answer;
    };
    // Shared with the callback, which may run after this call has returned.
    auto result = std::make_shared<Result>();
    const auto outcome =
        incoming_.deliver(event, encodeDescriptor(event).size(), [this, result](const AppleEvent& answer, OSErr err) {
            if (!result->now) {
                laterAnswers.push_back(answer);
                return;
            }
            result->status = err;
            result->answer = answer;
        });
    // From here on an answer belongs to an event that had to wait, and it goes to laterAnswers.
    result->now = false;
    if (outcome == IncomingEvents::Outcome::Refused) return memFullErr;
    if (outcome == IncomingEvents::Outcome::Handled && reply) *reply = std::move(result->answer);
    return result->status;
}

}  // namespace platform::model
