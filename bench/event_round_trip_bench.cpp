// The Apple-event round trip over the session bus (AESendMessage's path:
// encode, name check, blocking call, handler, decode) beside a plain QtDBus
// call of a trivial method in the same peer, with the same payload size.
// Runs on a private session bus started and ended here.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/foundation/events/apple_events.h"
#include "platform/host/host_event_transport.h"

namespace {

using namespace platform;

// Times two ways of asking one peer process for an echo and prints how many times slower the first
// is than the second. main brings up the bus, then the peer, then the transport, and each step
// needs the one before it. Both benchmarks start from echoEvent: one sends it through the
// transport, the other passes its encoded bytes as a single D-Bus argument. The reporter keeps
// both timings by name, and main divides them once the runs end.
constexpr const char* kPeerIdentifier = "org.vantle.bench.peer";

// A dbus-daemon of our own; ended by its pid.
class PrivateBus {
public:
    PrivateBus() {
        QProcess daemon;
        // With --fork the launched process exits once the daemon is in the background, so waiting
        // for it to finish does not wait for the bus itself. The daemon must therefore be ended by
        // the printed pid, not through this QProcess.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
        const QList<QByteArray> lines = daemon.readAllStandardOutput().split('\n');
        if (lines.size() < 2) return;
        bool ok = false;
        pid_ = lines[1].trimmed().toInt(&ok);
        if (!ok || pid_ <= 0 || lines[0].trimmed().isEmpty()) {
            // Zero marks failure for up() and also keeps the destructor from calling kill, where a
            // pid of zero or below would signal a whole process group.
            pid_ = 0;
            return;
        }
        // Must happen before the first sessionBus() call, because Qt keeps that connection once
        // made, and before the peer starts, because the peer inherits this environment.
        setenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().constData(), 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    [[nodiscard]] bool up() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

class Peer {
public:
    Peer() {
        process_.setProgram(QStringLiteral(VANTLE_HOST_EVENT_PEER));
        process_.setArguments({QString::fromLatin1(kPeerIdentifier)});
        process_.start();
        // The checks run in order and stop at the first failure; the peer counts as ready only
        // when its first line is exactly "ready" after trimming.
        ready_ = process_.waitForStarted(5000) && process_.waitForReadyRead(10000) &&
                 process_.readLine().trimmed() == "ready";
    }
    ~Peer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    [[nodiscard]] bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

AppleEvent echoEvent() {
    AEDesc target;
    const std::string id = kPeerIdentifier;
    AECreateDesc(typeApplicationBundleID, id.data(), id.size(), &target);
    AppleEvent event;
    AECreateAppleEvent(fourCC("vtst"), fourCC("echo"), &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    const std::string text(64, 'x');
    AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, text.data(), text.size());
    return event;
}

void appleEventRoundTrip(benchmark::State& state, host::HostEventTransport* transport) {
    const AppleEvent event = echoEvent();
    for (auto _ : state) {
        AppleEvent reply;
        if (transport->send(event, &reply, kAEWaitReply | kAECanInteract, kAEDefaultTimeout) != noErr) {
            state.SkipWithError("send failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

void plainMethodCall(benchmark::State& state) {
    // Encoded once, outside the timed loop. The payload is the whole encoded event, not just its
    // 64 characters of text.
    const auto encoded = encodeDescriptor(echoEvent());
    const QByteArray payload(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (auto _ : state) {
        // A new message is built in each iteration, so its construction is part of the measured
        // time.
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kPeerIdentifier), QStringLiteral("/Ping"),
                                           QStringLiteral("org.vantle.Ping"), QStringLiteral("Echo"));
        call << payload;
        const QDBusMessage answer = bus.call(call, QDBus::Block, 120000);
        if (answer.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}

// Prints as usual and keeps each benchmark's real time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Keyed by the bare function name, so a later run with the same name replaces the
            // earlier value.
            if (!run.error_occurred) perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Locals are destroyed in reverse order, so the peer is killed before its bus is ended.
    PrivateBus bus;
    if (!bus.up()) {
        std::fputs("event_round_trip_bench: could not start a private session bus\n", stderr);
        return 1;
    }
    Peer peer;
    if (!peer.ready()) {
        std::fputs("event_round_trip_bench: the peer did not start\n", stderr);
        return 1;
    }
    host::HostEventTransport transport("");

    // Real time is used because the caller mostly waits on other processes, which its own CPU time
    // would not show.
    benchmark::RegisterBenchmark("AppleEventRoundTrip", appleEventRoundTrip, &transport)->UseRealTime();
    benchmark::RegisterBenchmark("PlainDBusCall", plainMethodCall)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto event = reporter.perIteration.find("AppleEventRoundTrip");
    const auto plain = reporter.perIteration.find("PlainDBusCall");
    // Either entry is absent if its benchmark was filtered out or failed, and then no ratio is
    // printed. For example, 30000 ns against 20000 ns prints 1.50.
    if (event != reporter.perIteration.end() && plain != reporter.perIteration.end() && plain->second > 0) {
        std::printf("Apple event round trip / plain call: %.2f\n", event->second / plain->second);
    }
    benchmark::Shutdown();
    return 0;
}
