// A second start of an application in the session it runs in already: on
// the desktop the agent was written for, opening a running application
// brings that one forward and starts nothing. Here the desktop starts a new
// process, which asks the running one to reopen ('rapp') and then ends.
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <climits>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/files/bundle.h"
#include "platform/host/host_event_bus_name.h"
#include "platform/host/host_qt.h"
#include "platform/host/processes/proc.h"
#include "platform/services/backends.h"

namespace platform {

namespace {

// How long the running one may take to answer. It answers from its main
// loop; one showing a modal alert answers once the alert is closed, and it
// still runs meanwhile, so a time-out counts as handed over.
constexpr long kReopenTimeoutTicks = 5 * 60;

// The process that holds the events name of our bundle, when it is not us
// and belongs to our user.
std::optional<pid_t> holderOfOurName(const std::string& busName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return std::nullopt;
    QDBusConnectionInterface& daemon = *bus.interface();
    const QDBusReply<QString> owner = daemon.serviceOwner(host::qstr(busName));
    if (!owner.isValid() || owner.value().isEmpty() || owner.value() == bus.baseService()) return std::nullopt;
    const QDBusReply<uint> uid = daemon.serviceUid(owner.value());
    const QDBusReply<uint> pid = daemon.servicePid(owner.value());
    if (!uid.isValid() || uid.value() != getuid() || !pid.isValid()) return std::nullopt;
    if (pid.value() == 0 || pid.value() > static_cast<uint>(INT_MAX)) return std::nullopt;
    const auto holder = static_cast<pid_t>(pid.value());
    if (holder == getpid()) return std::nullopt;
    return holder;
}

}  // namespace

std::optional<long> reopenRunningInstance() {
    const auto ours = host::bundleApplication(getpid());
    if (!ours || !ours->identifier) return std::nullopt;
    const auto holder = holderOfOurName(host::busNameForBundleIdentifier(*ours->identifier));
    if (!holder) return std::nullopt;
    // The same application: run from our bundle, in this login session (a
    // copy from elsewhere is the single-instance guard's to judge).
    const auto running = host::bundleApplication(*holder);
    if (!running || running->bundlePath != ours->bundlePath) return std::nullopt;

    const ProcessSerialNumber psn{0, static_cast<std::uint32_t>(*holder)};
    AEDesc target;
    AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target);
    AppleEvent event;
    AECreateAppleEvent(fourCC("aevt"), fourCC("rapp"), &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AppleEvent reply;
    const OSStatus status = AESendMessage(&event, &reply, kAEWaitReply | kAENeverInteract, kReopenTimeoutTicks);
    // Gone before it took the request: this start takes its place.
    if (status == procNotFound || status == connectionInvalid) return std::nullopt;
    return static_cast<long>(*holder);
}

}  // namespace platform
