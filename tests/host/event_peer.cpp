// A peer application for the Apple-event tests and the round-trip benchmark.
//   event_peer BUNDLE-ID [OTHER-NAME]
//   event_peer              (inside a bundle: its identifier)
// VANTLE_TEST_PEER_NAME_DELAY_MS makes it wait that long before taking events.
// VANTLE_TEST_PEER_HANG=CLASSID (e.g. "mwZKData") makes it take that event
// and never answer: it holds its name and hangs.
// Takes events under BUNDLE-ID (and holds OTHER-NAME on a second
// connection, as a tray icon does) and answers, in class 'vtst':
//   'echo'  the direct object back as the result
//   'note'  counts it (sent without a reply)
//   'coun'  the count of 'note' events so far
//   'slow'  answers after one second
//   'die '  ends the process at once, answering nothing
// and 'aevt' 'quit' ends it after answering. It also serves a plain method,
// org.vantle.Ping.Echo(ay) -> ay at /Ping, for comparison. Prints "ready"
// once it takes events.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/events/apple_events.h"
#include "platform/host/host_event_transport.h"
#include "platform/host/processes/proc.h"

namespace {

using namespace platform;

constexpr AEEventClass kTestClass = fourCC("vtst");

class PingObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString& /*path*/) const override {
        return QStringLiteral(
            "<interface name=\"org.vantle.Ping\"><method name=\"Echo\">"
            "<arg type=\"ay\" direction=\"in\"/><arg type=\"ay\" direction=\"out\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Echo")) return false;
        return connection.send(message.createReply(message.arguments()));
    }
};

void putLong(AppleEvent& reply, AEKeyword key, std::int32_t v) {
    AEPutParamPtr(&reply, key, typeSInt32, &v, sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 3) return 2;
    std::string identifier;
    if (argc >= 2) {
        identifier = argv[1];
    } else if (const auto own = host::bundleApplication(getpid()); own && own->identifier) {
        identifier = *own->identifier;
    }
    if (const char* delay = std::getenv("VANTLE_TEST_PEER_NAME_DELAY_MS"))
        QThread::msleep(std::strtoul(delay, nullptr, 10));
    host::HostEventTransport transport(identifier);
    if (!transport.takesEvents()) return 3;

    auto* manager = AppleEventManager::sharedAppleEventManager();
    std::int32_t notes = 0;
    manager->setEventHandler(
        [](const AppleEvent& event, AppleEvent& reply) {
            AEDesc value;
            if (AEGetParamDesc(&event, keyDirectObject, typeWildCard, &value) == noErr) {
                AEPutParamDesc(&reply, keyAEResult, &value);
            }
        },
        kTestClass, fourCC("echo"));
    manager->setEventHandler([&notes](const AppleEvent&, AppleEvent&) { ++notes; }, kTestClass, fourCC("note"));
    manager->setEventHandler([&notes](const AppleEvent&, AppleEvent& reply) { putLong(reply, keyAEResult, notes); },
                             kTestClass, fourCC("coun"));
    manager->setEventHandler(
        [](const AppleEvent&, AppleEvent& reply) {
            QThread::sleep(1);
            putLong(reply, keyAEResult, 1);
        },
        kTestClass, fourCC("slow"));
    manager->setEventHandler([](const AppleEvent&, AppleEvent&) { _exit(4); }, kTestClass, fourCC("die "));
    manager->setEventHandler(
        [](const AppleEvent&, AppleEvent&) { QTimer::singleShot(0, [] { QCoreApplication::quit(); }); }, fourCC("aevt"),
        fourCC("quit"));

    if (const char* hang = std::getenv("VANTLE_TEST_PEER_HANG"); hang && std::strlen(hang) == 8) {
        const std::string which(hang);
        manager->setEventHandler(
            [](const AppleEvent&, AppleEvent&) {
                for (;;) pause();
            },
            fourCCFromString(which.substr(0, 4)), fourCCFromString(which.substr(4, 4)));
    }

    if (argc == 3) {
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        if (!other.registerService(QString::fromLocal8Bit(argv[2]))) return 6;
    }

    PingObject ping;
    if (!QDBusConnection::sessionBus().registerVirtualObject(QStringLiteral("/Ping"), &ping)) return 5;

    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
