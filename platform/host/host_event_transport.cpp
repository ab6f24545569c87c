#include "platform/host/host_event_transport.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/events/incoming_events.h"
#include "platform/host/host_bus_name_owners.h"
#include "platform/host/host_event_bus_name.h"
#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"
#include "platform/host/processes/app_watcher.h"
#include "platform/host/processes/proc.h"
#include "platform/host/processes/process_table.h"

namespace platform::host {
namespace {

constexpr std::uint32_t kCurrentProcess = 2;
constexpr int kDefaultTimeoutMilliseconds = 120 * 1000;
constexpr auto kNamePollInterval = std::chrono::milliseconds(20);
constexpr auto kLaunchNameWait = std::chrono::seconds(60);

using Deadline = std::chrono::steady_clock::time_point;

int millisecondsLeft(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

QByteArray toQByteArray(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

std::optional<AEDesc> decodeQByteArray(const QByteArray& bytes) {
    return decodeDescriptor(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
}

static_assert(std::string_view(kEventInterface) == "org.vantle.AppleEvents");

// The exported object. Its slot runs on the main thread, where it was made.
// Answers go out explicitly, so whether they reached the bus is known.
class EventReceiver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantle.AppleEvents")

public:
    EventReceiver(IncomingEvents& incoming, const HostEventTransport::Trace& trace, BusNameOwners& owners)
        : incoming_(incoming), trace_(trace), owners_(owners) {}

    [[nodiscard]] std::size_t sendersKnown() const { return static_cast<std::size_t>(senders_.size()); }

public Q_SLOTS:
    QByteArray Deliver(const QByteArray& encodedEvent) {
        const auto event = decodeQByteArray(encodedEvent);
        if (!event || event->descriptorType != typeAppleEvent || !event->event) {
            if (trace_.undecodable)
                trace_.undecodable(std::vector<std::uint8_t>(encodedEvent.begin(), encodedEvent.end()));
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("not an encoded Apple event"));
            return {};
        }
        if (!senderAccepted()) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("events are taken from this user only"));
            return {};
        }
        if (trace_.received) trace_.received(*event);
        // Answered when its turn comes, which may be after this slot returns.
        setDelayedReply(true);
        const QDBusMessage call = message();
        const QDBusConnection bus = connection();
        const auto outcome =
            incoming_.deliver(*event, static_cast<std::size_t>(encodedEvent.size()),
                              [this, call, bus](const AppleEvent& reply, OSErr) { sendAnswer(bus, call, reply); });
        if (outcome == IncomingEvents::Outcome::Refused)
            bus.send(call.createErrorReply(QDBusError::LimitsExceeded, QStringLiteral("too many events wait")));
        return {};
    }

private:
    // Events come from processes of our own user only: a session bus
    // normally admits no other, but its configuration may. An accepted
    // sender's end is then reported like a launched application's. Each
    // connection is asked once (the daemon names the user and the process
    // behind it) and forgotten when it leaves the bus, so senders do not
    // pile up.
    bool senderAccepted() {
        const QString sender = message().service();
        if (sender.isEmpty()) return false;
        if (const auto known = senders_.constFind(sender); known != senders_.constEnd()) return known.value();
        const QDBusReply<uint> uid = connection().interface()->serviceUid(sender);
        const bool accepted = uid.isValid() && uid.value() == getuid();
        if (!owners_.watchUntilGone(sender, [this, sender] { senders_.remove(sender); })) return accepted;
        senders_.insert(sender, accepted);
        if (!accepted) return false;
        const QDBusReply<uint> pid = connection().interface()->servicePid(sender);
        if (pid.isValid() && pid.value() > 0 && pid.value() <= static_cast<uint>(INT_MAX))
            watchApplicationProcess(static_cast<pid_t>(pid.value()));
        return true;
    }

    void sendAnswer(const QDBusConnection& bus, const QDBusMessage& call, const AppleEvent& reply) const {
        if (!call.isReplyRequired()) return;
        const auto encoded = encodeDescriptor(reply);
        if (encoded.empty()) {
            bus.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("the reply cannot be encoded")));
            return;
        }
        const bool sent = bus.send(call.createReply(QVariant(toQByteArray(encoded))));
        if (trace_.answered) trace_.answered(reply, sent);
    }

    IncomingEvents& incoming_;
    const HostEventTransport::Trace& trace_;
    BusNameOwners& owners_;
    QHash<QString, bool> senders_;  // sender -> accepted
};

// Status for a failed waited call; `peerStillThere` is asked only when needed.
template <class StillThere>
OSStatus statusForError(const QDBusError& error, StillThere peerStillThere) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
            return procNotFound;
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
            return errAEEventNotHandled;
        case QDBusError::InvalidArgs:
            return paramErr;
        default:
            break;
    }
    if (!peerStillThere()) return connectionInvalid;
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
        error.type() == QDBusError::TimedOut) {
        return errAETimeout;
    }
    return connectionInvalid;
}

}  // namespace

struct HostEventTransport::State {
    explicit State(RunLoop* loop) : incoming(loop) {}

    QDBusConnection bus = QDBusConnection::sessionBus();
    std::string name;  // owned, when taking events
    IncomingEvents incoming;
    HostEventTransport::Trace trace;
    BusNameOwners owners{bus};
    std::unique_ptr<EventReceiver> receiver;

    [[nodiscard]] bool hasOwner(const std::string& busName) const {
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(qstr(busName));
        return owned.isValid() && owned.value();
    }

    // The well-known name under which process `pid` takes events.
    [[nodiscard]] std::string nameOfProcess(std::uint32_t pid) const {
        const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
        if (!names.isValid()) return {};
        QStringList sorted = names.value();
        sorted.sort();
        QStringList owned;
        for (const QString& n : sorted) {
            if (n.startsWith(QLatin1Char(':')) || n == QLatin1String("org.freedesktop.DBus")) continue;
            const QDBusReply<uint> owner = bus.interface()->servicePid(n);
            if (owner.isValid() && owner.value() == pid) owned << n;
        }
        if (owned.size() == 1) return owned.front().toStdString();
        // A process may hold other names on other connections (a tray icon
        // has its own): take the one whose connection exports the events.
        for (const QString& n : owned) {
            if (exportsEvents(n)) return n.toStdString();
        }
        return {};
    }

    // A bundle application that was just launched takes the name of its
    // bundle identifier a moment later: wait for it, serving nothing else,
    // until the deadline or the process's end. Any other process without a
    // name takes no events.
    OSStatus awaitNameOfProcess(std::uint32_t pid, Deadline deadline, std::string* found) const {
        const Deadline giveUp = std::min(deadline, std::chrono::steady_clock::now() + kLaunchNameWait);
        for (;;) {
            *found = nameOfProcess(pid);
            if (!found->empty()) return noErr;
            if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return procNotFound;
            // Asked again each time: until its exec the new process still runs our executable.
            const auto app = bundleApplication(static_cast<pid_t>(pid));
            if (!app || !app->identifier || busNameForBundleIdentifier(*app->identifier).empty()) return procNotFound;
            if (std::chrono::steady_clock::now() >= giveUp) return errAETimeout;
            std::this_thread::sleep_for(kNamePollInterval);
        }
    }

    // The call's answer, serving nothing else meanwhile: events that come in
    // are taken in to wait for their turn (so they cannot pile up unseen),
    // and a wait without a time limit ends on a quit request (an invalid
    // message then), so the shutdown can run.
    // Most answers come within a fraction of a millisecond: look without
    // sleeping at first, then ever less often, down to every 10 ms.
    QDBusMessage awaitReply(const QDBusMessage& call, Deadline deadline, bool unlimited) {
        using namespace std::chrono_literals;
        static constexpr auto kBusyLook = 1ms;
        static constexpr auto kLongestPause = std::chrono::microseconds(10ms);
        QDBusPendingCall pending = bus.asyncCall(call, millisecondsLeft(deadline));
        const IncomingEvents::Hold hold(incoming);
        const auto busyUntil = std::chrono::steady_clock::now() + kBusyLook;
        auto pause = 25us;
        while (!pending.isFinished()) {
            if (unlimited && quitRequested()) return QDBusMessage();
            if (receiver) QCoreApplication::sendPostedEvents(receiver.get(), QEvent::MetaCall);
            if (std::chrono::steady_clock::now() < busyUntil) {
                sched_yield();
                continue;
            }
            const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
            pollfd quit{quitRequestDescriptor(), POLLIN, 0};
            ::ppoll(&quit, quit.fd >= 0 && unlimited ? 1 : 0, &wait, nullptr);
            pause = std::min(pause * 2, kLongestPause);
        }
        return pending.reply();
    }

    [[nodiscard]] bool exportsEvents(const QString& busName) const {
        static constexpr int kIntrospectTimeoutMs = 2000;
        QDBusMessage introspect = QDBusMessage::createMethodCall(busName, QString::fromLatin1(kEventObjectPath),
                                                                 QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                                 QStringLiteral("Introspect"));
        introspect.setAutoStartService(false);
        const QDBusMessage answer = bus.call(introspect, QDBus::Block, kIntrospectTimeoutMs);
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
               answer.arguments().front().toString().contains(QString::fromLatin1(kEventInterface));
    }
};

HostEventTransport::HostEventTransport(const std::string& bundleIdentifier, RunLoop* loop)
    : state_(std::make_unique<State>(loop)) {
    if (!state_->bus.isConnected()) return;
    const std::string name = busNameForBundleIdentifier(bundleIdentifier);
    if (name.empty()) return;
    // The object goes first, so whoever sees the name finds it.
    auto receiver = std::make_unique<EventReceiver>(state_->incoming, state_->trace, state_->owners);
    if (!state_->bus.registerObject(QString::fromLatin1(kEventObjectPath), receiver.get(),
                                    QDBusConnection::ExportAllSlots)) {
        return;
    }
    // Queued behind a holder (a predecessor still ending, after a quick
    // restart): the bus hands the name over as soon as it frees.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = state_->bus.interface()->registerService(
        qstr(name), QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || (owned.value() != QDBusConnectionInterface::ServiceRegistered &&
                             owned.value() != QDBusConnectionInterface::ServiceQueued)) {
        state_->bus.unregisterObject(QString::fromLatin1(kEventObjectPath));
        return;
    }
    state_->name = name;
    state_->receiver = std::move(receiver);
}

HostEventTransport::~HostEventTransport() {
    if (!state_->receiver) return;
    state_->bus.interface()->unregisterService(qstr(state_->name));
    state_->bus.unregisterObject(QString::fromLatin1(kEventObjectPath));
}

void HostEventTransport::setTrace(Trace trace) {
    state_->trace = std::move(trace);
}

bool HostEventTransport::takesEvents() const {
    return state_->receiver != nullptr;
}

std::string HostEventTransport::busName() const {
    return state_->name;
}

std::size_t HostEventTransport::sendersKnown() const {
    return state_->receiver ? state_->receiver->sendersKnown() : 0;
}

int HostEventTransport::callTimeoutMilliseconds(long timeOutInTicks) {
    if (timeOutInTicks == kNoTimeOut) return INT_MAX;
    if (timeOutInTicks < 0) return kDefaultTimeoutMilliseconds;
    if (timeOutInTicks == 0) return 1;
    if (timeOutInTicks >= INT_MAX / 1000 * 60) return INT_MAX;
    return static_cast<int>((timeOutInTicks * 1000 + 59) / 60);
}

OSStatus HostEventTransport::send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) {
    if (event.descriptorType != typeAppleEvent || !event.event) return errAENotAEDesc;
    if (event.event->target.empty()) return paramErr;
    // A conversation may change the process table: the peer may end (also
    // while we wait) or start others. Later walks read it afresh.
    stopSharingProcessTable();
    const bool waitReply = (sendMode & kAEWaitReply) == kAEWaitReply;

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeoutMilliseconds(timeOutInTicks));
    const AEDesc& target = event.event->target.front();
    std::string destination;
    bool toSelf = false;
    if (target.descriptorType == typeApplicationBundleID) {
        destination = busNameForBundleIdentifier(
            std::string_view(reinterpret_cast<const char*>(target.data.data()), target.data.size()));
        toSelf = !destination.empty() && destination == state_->name;
    } else if (target.descriptorType == typeProcessSerialNumber && target.data.size() == sizeof(ProcessSerialNumber)) {
        ProcessSerialNumber psn;
        std::memcpy(&psn.highLongOfPSN, target.data.data(), 4);
        std::memcpy(&psn.lowLongOfPSN, target.data.data() + 4, 4);
        const bool current = psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess;
        toSelf = current || psn.lowLongOfPSN == static_cast<std::uint32_t>(getpid());
        if (!toSelf && state_->bus.isConnected()) {
            if (const OSStatus err = state_->awaitNameOfProcess(psn.lowLongOfPSN, deadline, &destination); err != noErr)
                return err;
        }
    } else {
        return paramErr;
    }

    if (toSelf) {
        // A blocking call to ourselves could never be answered: hand it over directly.
        if (!takesEvents()) return procNotFound;
        if (waitReply) {
            AppleEvent answered = answerIncomingEvent(event);
            if (reply != nullptr) *reply = std::move(answered);
        } else {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state = state_.get(), copy = event] { (void)state->incoming.deliver(copy, 0, nullptr); },
                Qt::QueuedConnection);
        }
        return noErr;
    }

    if (!state_->bus.isConnected()) return connectionInvalid;
    if (destination.empty() || !state_->owners.hasOwner(qstr(destination))) return procNotFound;
    const auto encoded = encodeDescriptor(event);
    if (encoded.empty()) return paramErr;

    QDBusMessage call =
        QDBusMessage::createMethodCall(qstr(destination), QString::fromLatin1(kEventObjectPath),
                                       QString::fromLatin1(kEventInterface), QString::fromLatin1(kEventMethod));
    call << toQByteArray(encoded);
    call.setAutoStartService(false);

    if (!waitReply) return state_->bus.send(call) ? noErr : connectionInvalid;  // sent with no-reply-expected

    const QDBusMessage answered = state_->awaitReply(call, deadline, timeOutInTicks == kNoTimeOut);
    if (answered.type() == QDBusMessage::InvalidMessage) return errAEWaitCanceled;
    if (answered.type() != QDBusMessage::ReplyMessage) {
        return statusForError(QDBusError(answered), [&] { return state_->hasOwner(destination); });
    }
    const QList<QVariant> arguments = answered.arguments();
    if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<QByteArray>()) {
        return errAENotAEDesc;
    }
    auto decoded = decodeQByteArray(arguments.front().toByteArray());
    if (!decoded || decoded->descriptorType != typeAppleEvent || !decoded->event) return errAENotAEDesc;
    if (reply != nullptr) *reply = std::move(*decoded);
    return noErr;
}

// The running program takes events under its own bundle's identifier, from
// start-up on; a program outside a bundle only sends.
std::unique_ptr<EventTransport> makeEventTransport(RunLoop& loop) {
    const auto own = bundleApplication(getpid());
    return std::make_unique<HostEventTransport>(own && own->identifier ? *own->identifier : std::string(), &loop);
}

}  // namespace platform::host

#include "host_event_transport.moc"
