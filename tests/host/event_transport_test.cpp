// Apple events over the session bus, between this test and real peer
// processes (event_peer.cpp), sent through AESendMessage and the installed
// host platform.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/foundation/events/apple_events.h"
#include "platform/host/host_event_bus_name.h"
#include "platform/host/host_event_transport.h"
#include "tests/host/host_test_support.h"

namespace platform::host {
namespace {

// Exchanges Apple events with separately started peer processes and checks the replies, the error
// codes and how soon each send returns. The fixture's tests share one peer, so its count of notes
// carries over from test to test; a test that ends a peer starts its own under another identifier.
// An event goes from testEvent, with a target descriptor, through AESendMessage, and longParam
// reads the number in the answer. The later tests also build HostEventTransport in this process,
// to see who holds a name, which senders it remembers and how it works out names and time-outs.
constexpr AEEventClass kTestClass = fourCC("vtst");
constexpr const char* kPeerIdentifier = "org.vantle.test.peer";
constexpr AESendMode kWaitReply = kAEWaitReply | kAECanInteract;  // 35, as the agent sends
constexpr AESendMode kNoReplyCanInteract = kAECanInteract;        // 32: the wait-reply bits clear
// Time-outs are in ticks, 60 to the second, so 600 ticks are ten seconds.
constexpr long kTenSeconds = 600;

// A peer process that takes events under `identifier` until it goes.
class Peer {
public:
    // Blocks until the peer has printed "ready", which it does after setting its handlers, so a
    // test can send at once. A failed start only leaves ready_ false: callers must check ready().
    // A ready peer need not own its name yet, as the restart test shows.
    explicit Peer(const std::string& identifier, const std::string& otherName = {}) {
        process_.setProgram(QStringLiteral(VANTLE_HOST_EVENT_PEER));
        QStringList arguments{QString::fromStdString(identifier)};
        if (!otherName.empty()) arguments << QString::fromStdString(otherName);
        process_.setArguments(arguments);
        // Only the peer's error output is passed on; its standard output stays in the pipe, where
        // the "ready" line is read.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        // The steps stop at the first failure, so a program that cannot start does not cost the
        // ten-second wait for output as well.
        ready_ = process_.waitForStarted(5000) && process_.waitForReadyRead(10000) &&
                 process_.readLine().trimmed() == "ready";
    }
    // Kills instead of sending 'quit', so a peer that no longer answers goes too. The wait matters
    // to tests that call reset(): when it returns the process has normally ended, though the bus's
    // word of it may reach the sender later.
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    // QProcess gives 0 when no process is running, so this must be asked while the peer lives.
    [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(process_.processId()); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool ready_ = false;
};

AEDesc bundleTarget(const std::string& identifier) {
    AEDesc d;
    AECreateDesc(typeApplicationBundleID, identifier.data(), identifier.size(), &d);
    return d;
}

// Names a process by its id: the high half is 0 and the low half holds the id, so process 4242
// becomes {0, 4242}.
AEDesc psnTarget(std::uint32_t pid) {
    const ProcessSerialNumber psn{0, pid};
    // The descriptor holds eight bytes, high half first, each half in the machine's own byte
    // order.
    std::uint8_t raw[8];
    std::memcpy(raw, &psn.highLongOfPSN, 4);
    std::memcpy(raw + 4, &psn.lowLongOfPSN, 4);
    AEDesc d;
    AECreateDesc(typeProcessSerialNumber, raw, sizeof raw, &d);
    return d;
}

// Builds an event of class 'vtst' without parameters. The return ID is left to AECreateAppleEvent;
// a reply must carry the same one.
AppleEvent testEvent(AEEventID id, const AEDesc& target) {
    AppleEvent e;
    AECreateAppleEvent(kTestClass, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    return e;
}

// Gives INT_MIN when the parameter is missing or cannot be had as a 32-bit integer. The peer's
// counts are never that low, so a check for 0 or more also catches a reply without a number.
std::int32_t longParam(const AppleEvent& e, AEKeyword key) {
    std::int32_t v = 0;
    DescType type = 0;
    std::size_t size = 0;
    if (AEGetParamPtr(&e, key, typeSInt32, &type, &v, sizeof v, &size) != noErr) return INT_MIN;
    return v;
}

// Starts one peer for the whole suite, which saves a process start for each test. Its state lasts
// between tests, so they must compare counts with an earlier count, not with a fixed number, and
// must not end it.
class EventTransportTest : public ::testing::Test {
protected:
    // The peer's other name sorts first and leads to a connection without events.
    static void SetUpTestSuite() { peer_ = std::make_unique<Peer>(kPeerIdentifier, "org.vantle.test.a.tray"); }
    // Ends the peer while main is still running; left to the static pointer, it would go only
    // after main has returned.
    static void TearDownTestSuite() { peer_.reset(); }
    // A fatal failure here keeps the test body from running, so a peer that did not start is
    // reported as such and not as a row of send errors.
    void SetUp() override { ASSERT_TRUE(peer_->ready()) << "the peer did not start"; }

    // Asks the shared peer for its count. A failed send gives -1 and a reply without a number
    // INT_MIN, so a result of 0 or more also shows that the peer is alive and answering; several
    // tests end with it for that reason.
    static std::int32_t notesSoFar() {
        const AppleEvent count = testEvent(fourCC("coun"), bundleTarget(kPeerIdentifier));
        AppleEvent reply;
        if (AESendMessage(&count, &reply, kWaitReply, kTenSeconds) != noErr) return -1;
        return longParam(reply, keyAEResult);
    }

    static std::unique_ptr<Peer> peer_;
};

std::unique_ptr<Peer> EventTransportTest::peer_;

// The text travels as the direct object, and the peer's 'echo' handler puts the same descriptor
// into the reply as its result.
TEST_F(EventTransportTest, WaitedReplyCarriesTheAnswer) {
    AppleEvent echo = testEvent(fourCC("echo"), bundleTarget(kPeerIdentifier));
    const std::string text = "hello, peer";
    AEPutParamPtr(&echo, keyDirectObject, typeUTF8Text, text.data(), text.size());

    AppleEvent reply;
    ASSERT_EQ(AESendMessage(&echo, &reply, kWaitReply, kTenSeconds), noErr);
    ASSERT_TRUE(reply.event);
    EXPECT_EQ(reply.event->eventClass, fourCC("aevt"));
    EXPECT_EQ(reply.event->eventID, fourCC("ansr"));
    // The return ID ties the answer to the event that was sent.
    EXPECT_EQ(reply.event->returnID, echo.event->returnID);
    AEDesc result;
    // typeWildCard takes the result in the type it arrived in, so the comparison below covers the
    // type as well as the bytes.
    ASSERT_EQ(AEGetParamDesc(&reply, keyAEResult, typeWildCard, &result), noErr);
    EXPECT_EQ(result, echo.items.front().second);
}

// The peer has a second connection whose name, "org.vantle.test.a.tray", sorts before
// "org.vantle.test.peer". Taking the first name that belongs to the process would reach a
// connection that answers no events.
TEST_F(EventTransportTest, ProcessSerialNumberFindsThePeer) {
    const AppleEvent count = testEvent(fourCC("coun"), psnTarget(peer_->pid()));
    AppleEvent reply;
    ASSERT_EQ(AESendMessage(&count, &reply, kWaitReply, kTenSeconds), noErr);
    // The exact count depends on which tests ran before, so only its presence is checked.
    EXPECT_GE(longParam(reply, keyAEResult), 0);
}

// Sends two notes, once with a reply to fill in and once with none. If the count was 3 before, it
// must be 5 after.
TEST_F(EventTransportTest, EventWithoutReplyIsDelivered) {
    const std::int32_t before = notesSoFar();
    ASSERT_GE(before, 0);
    const AppleEvent note = testEvent(fourCC("note"), bundleTarget(kPeerIdentifier));
    AppleEvent reply;
    EXPECT_EQ(AESendMessage(&note, &reply, kNoReplyCanInteract, kTenSeconds), noErr);
    // A send that does not wait must leave the caller's reply null even though one was passed.
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(AESendMessage(&note, nullptr, kAENoReply, kTenSeconds), noErr);
    // The bus keeps one sender's messages in order: both notes come before this.
    EXPECT_EQ(notesSoFar(), before + 2);
}

// The peer has no handler for this ID. The send still succeeds, because an answer came back; the
// failure is inside the reply, under keyErrorNumber. A caller has to look at both.
TEST_F(EventTransportTest, UnhandledEventIsAnsweredWithItsError) {
    const AppleEvent unknown = testEvent(fourCC("????"), bundleTarget(kPeerIdentifier));
    AppleEvent reply;
    ASSERT_EQ(AESendMessage(&unknown, &reply, kWaitReply, kTenSeconds), noErr);
    EXPECT_EQ(longParam(reply, keyErrorNumber), errAEEventNotHandled);
}

// With kNoTimeOut nothing but the missing owner can end the send, so an implementation that waited
// for an answer would hang here.
TEST_F(EventTransportTest, ATargetNobodyOwnsFailsAtOnce) {
    struct Case {
        const char* name;
        AEDesc target;
    };
    const Case cases[] = {
        {"bundle", bundleTarget("org.vantle.test.nobody")},
        {"process_without_a_name", psnTarget(1)},
    };
    for (const auto& c : cases) {
        const AppleEvent e = testEvent(fourCC("echo"), c.target);
        AppleEvent reply;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(AESendMessage(&e, &reply, kWaitReply, kNoTimeOut), procNotFound) << c.name;
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        EXPECT_TRUE(reply.isNull()) << c.name;
        // A send without a reply must report the missing target too, and not drop the event
        // silently.
        EXPECT_EQ(AESendMessage(&e, nullptr, kNoReplyCanInteract, kNoTimeOut), procNotFound) << c.name;
    }
}

// Six ticks run out while the peer's handler is still asleep. The count asked for afterwards may
// have to wait for the rest of that second, for which its own ten seconds leave room.
TEST_F(EventTransportTest, ReplyLaterThanTheTimeOutIsATimeOut) {
    const AppleEvent slow = testEvent(fourCC("slow"), bundleTarget(kPeerIdentifier));
    AppleEvent reply;
    EXPECT_EQ(AESendMessage(&slow, &reply, kWaitReply, 6), errAETimeout);  // 0.1 s against the peer's 1 s
    EXPECT_GE(notesSoFar(), 0);                                            // the peer still answers
}

// Calls the peer's event method directly, since AESendMessage would encode the event properly. To
// the bus the message is valid; only the bytes inside it are not an event.
TEST_F(EventTransportTest, MalformedMessageIsRefusedWithABusError) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPeerIdentifier), QString::fromLatin1(kEventObjectPath),
                                       QString::fromLatin1(kEventInterface), QString::fromLatin1(kEventMethod));
    // The escape ends at the 'g', which is no hex digit; a letter from a to f in its place would
    // become part of the number.
    call << QByteArray("VAED\x01garbage");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    // The peer must answer with an error, not stay silent until the ten seconds are over, and the
    // count below shows that it goes on working.
    EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_GE(notesSoFar(), 0);
}

// The handler for 'die ' leaves the process at once, so no reply ever comes. Without a time-out,
// only the loss of the peer can end the wait. It gives connectionInvalid, not procNotFound,
// because the target was there when the event was sent.
TEST_F(EventTransportTest, PeerEndingWhileTheReplyIsAwaitedEndsTheWait) {
    const std::string identifier = "org.vantle.test.mortal";
    Peer mortal(identifier);
    ASSERT_TRUE(mortal.ready());
    const AppleEvent die = testEvent(fourCC("die "), bundleTarget(identifier));
    AppleEvent reply;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(AESendMessage(&die, &reply, kWaitReply, kNoTimeOut), connectionInvalid);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(reply.isNull());
}

// A quick restart: the new copy starts while the old one still holds the
// name, waits for it, and takes the events once the old one is gone.
TEST(HostEventTransport, ASuccessorTakesTheNameWhenItFrees) {
    const std::string identifier = "org.vantle.test.restart";
    auto old = std::make_unique<Peer>(identifier);
    ASSERT_TRUE(old->ready());
    // Started while the old peer owns the name. It prints "ready" all the same, so from here on
    // two processes want the name and the old one gets the events.
    Peer successor(identifier);
    ASSERT_TRUE(successor.ready()) << "the successor waits for the name instead of giving up";
    const AppleEvent count = testEvent(fourCC("coun"), bundleTarget(identifier));
    AppleEvent reply;
    ASSERT_EQ(AESendMessage(&count, &reply, kWaitReply, kTenSeconds), noErr);
    const AppleEvent note = testEvent(fourCC("note"), bundleTarget(identifier));
    ASSERT_EQ(AESendMessage(&note, nullptr, kNoReplyCanInteract, kTenSeconds), noErr);
    // A note is only queued when the send returns: the old one's count shows
    // it arrived there before the old one goes.
    AppleEvent counted;
    ASSERT_EQ(AESendMessage(&count, &counted, kWaitReply, kTenSeconds), noErr);
    // The old peer's count is now 1, so a 0 further down can only come from the successor.
    ASSERT_EQ(longParam(counted, keyAEResult), 1);

    old.reset();  // killed
    // Stays -1 if nobody answers, which is told apart from the successor's 0.
    std::int32_t notes = -1;
    // Between the old owner's end and the successor's turn a send may fail, so it is tried again
    // until one is answered.
    EXPECT_TRUE(testing::spinUntil([&] {
        AppleEvent answer;
        if (AESendMessage(&count, &answer, kWaitReply, kTenSeconds) != noErr) return false;
        notes = longParam(answer, keyAEResult);
        return true;
    }));
    EXPECT_EQ(notes, 0) << "the successor answers, with its own count";
    EXPECT_EQ(successor.process().state(), QProcess::Running);
}

// Owners are known from the bus's signals, not asked before each send: the
// arrival, the end and the replacement of a peer each reach the next send.
TEST(HostEventTransport, SendsFollowTheOwnerOfTheName) {
    const std::string identifier = "org.vantle.test.owner";
    const AppleEvent note = testEvent(fourCC("note"), bundleTarget(identifier));
    const AppleEvent count = testEvent(fourCC("coun"), bundleTarget(identifier));
    // Returns without waiting for the peer, so its result tells only whether the sender knows an
    // owner; countAnswered shows that the owner really takes events.
    const auto noteSent = [&note] { return AESendMessage(&note, nullptr, kNoReplyCanInteract, kTenSeconds); };
    const auto countAnswered = [&count] {
        AppleEvent reply;
        return AESendMessage(&count, &reply, kWaitReply, kTenSeconds) == noErr && longParam(reply, keyAEResult) >= 0;
    };
    // Looks the name up while it has no owner. That finding must not stick, or the send after the
    // first peer's start would fail.
    EXPECT_EQ(noteSent(), procNotFound);

    auto first = std::make_unique<Peer>(identifier);
    ASSERT_TRUE(first->ready());
    EXPECT_EQ(noteSent(), noErr) << "a peer that took the name after we looked";
    EXPECT_TRUE(countAnswered());

    first.reset();  // killed
    // The process is gone, but the sender learns of it from a signal, so sends may still succeed
    // for a while. spinUntil runs the event loop between the tries.
    EXPECT_TRUE(testing::spinUntil([&] { return noteSent() == procNotFound; }, 20000))
        << "the owner's end is never seen";

    Peer second(identifier);
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(noteSent(), noErr);
    EXPECT_TRUE(countAnswered()) << "the new owner answers";
    // Killed directly, so that the object stays in scope; its destructor then finds the process
    // not running and does nothing.
    second.process().kill();
    second.process().waitForFinished(5000);
    EXPECT_TRUE(testing::spinUntil([&] { return noteSent() == procNotFound; }, 20000));
}

// Each connection that sent events is remembered (its process is watched)
// only while it is on the bus.
TEST(HostEventTransport, SendersAreForgottenWhenTheyLeaveTheBus) {
    const std::string identifier = "org.vantle.test.receiver";
    HostEventTransport receiver(identifier);
    ASSERT_TRUE(receiver.takesEvents());
    // Encoded once and sent as raw calls, because AESendMessage would not let the test choose the
    // connection.
    const auto encoded = encodeDescriptor(testEvent(fourCC("echo"), bundleTarget(identifier)));
    const QByteArray payload(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));

    const QStringList senders{QStringLiteral("sender-a"), QStringLiteral("sender-b"), QStringLiteral("sender-c")};
    for (const QString& sender : senders) {
        // Each name opens a connection of its own, so the receiver sees three senders though all
        // are in this process. The connection outlives this local object until it is disconnected
        // by name.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, sender);
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromStdString(identifier), QString::fromLatin1(kEventObjectPath),
                                           QString::fromLatin1(kEventInterface), QString::fromLatin1(kEventMethod));
        call << payload;
        // Twice: a sender is remembered once.
        ASSERT_TRUE(bus.send(call) && bus.send(call));
    }
    // Six messages from three connections must give three senders, not six. The receiver is in
    // this process too, so the event loop has to run.
    EXPECT_TRUE(testing::spinUntil([&] { return receiver.sendersKnown() == 3; })) << receiver.sendersKnown();

    for (const QString& sender : senders) QDBusConnection::disconnectFromBus(sender);
    EXPECT_TRUE(testing::spinUntil([&] { return receiver.sendersKnown() == 0; })) << receiver.sendersKnown();
}

// Both ways of naming the target, the identifier and this process's id, must be recognised as the
// sender itself. The first send has its answer on return, though the test runs no event loop
// meanwhile.
TEST(HostEventTransport, OwnEventsAreHandledInProcess) {
    HostEventTransport self("org.vantle.test.self");
    ASSERT_TRUE(self.takesEvents());
    EXPECT_EQ(self.busName(), "org.vantle.test.self");
    auto* manager = AppleEventManager::sharedAppleEventManager();
    int handled = 0;
    manager->setEventHandler(
        [&handled](const AppleEvent&, AppleEvent& reply) {
            ++handled;
            const std::int32_t v = 7;
            AEPutParamPtr(&reply, keyAEResult, typeSInt32, &v, sizeof v);
        },
        kTestClass, fourCC("self"));

    AppleEvent reply;
    ASSERT_EQ(self.send(testEvent(fourCC("self"), bundleTarget("org.vantle.test.self")), &reply, kWaitReply, 60),
              noErr);
    EXPECT_EQ(longParam(reply, keyAEResult), 7);
    ASSERT_EQ(self.send(testEvent(fourCC("self"), psnTarget(static_cast<std::uint32_t>(getpid()))), nullptr,
                        kNoReplyCanInteract, 60),
              noErr);
    // A send without a reply may return before the handler has run, so the second call is waited
    // for.
    EXPECT_TRUE(testing::spinUntil([&handled] { return handled == 2; }));
    // The manager is shared by the whole process and the handler refers to the local `handled`, so
    // it is taken out before that goes.
    manager->removeEventHandler(kTestClass, fourCC("self"));
}

// An empty identifier gives no bus name, hence no events. Of two transports in one process with
// the same name only the first takes events, unlike the second process in the restart test, which
// waits its turn.
TEST(HostEventTransport, TakesNoEventsWithoutAFreeName) {
    HostEventTransport none("");
    EXPECT_FALSE(none.takesEvents());
    EXPECT_EQ(none.busName(), "");
    HostEventTransport first("org.vantle.test.taken");
    HostEventTransport second("org.vantle.test.taken");
    EXPECT_TRUE(first.takesEvents());
    EXPECT_FALSE(second.takesEvents());
}

// An identifier that is already a valid bus name is kept. Others go under "org.vantle.escaped._",
// with spaces, dots and non-ASCII bytes written as _ and two hex digits: a space is _20, a dot
// _2e, and é, two bytes in UTF-8, _c3_a9. One that already starts with the escaped prefix is
// escaped again, so it cannot pass for another's escaped name. The 302-character one is over the
// bus's limit of 255 and gives no name.
TEST(HostEventTransport, BusNameRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"org.vantle.agent", "org.vantle.agent"},
        {"com.example.My-App_2", "com.example.My-App_2"},
        {"Vantle Agent", "org.vantle.escaped._Vantle_20Agent"},
        {"single", "org.vantle.escaped._single"},
        {"org.1st.app", "org.vantle.escaped._org_2e1st_2eapp"},
        {"org..app", "org.vantle.escaped._org_2e_2eapp"},
        {"org.vantle.escaped.x", "org.vantle.escaped._org_2evantle_2eescaped_2ex"},
        {"org.\xC3\xA9t\xC3\xA9", "org.vantle.escaped._org_2e_c3_a9t_c3_a9"},
        {"", ""},
        {std::string(300, 'a') + ".b", ""},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(busNameForBundleIdentifier(identifier), name) << identifier;
}

// One tick is 16.67 ms and is rounded up to 17; 0 becomes 1 ms. The default is two minutes, and a
// value too large for an int is held at INT_MAX instead of overflowing.
TEST(HostEventTransport, TimeOutsInMilliseconds) {
    const std::pair<long, int> cases[] = {
        {kNoTimeOut, INT_MAX}, {kAEDefaultTimeout, 120000}, {60, 1000}, {1, 17}, {0, 1}, {LONG_MAX / 2, INT_MAX},
    };
    for (const auto& [ticks, ms] : cases) EXPECT_EQ(HostEventTransport::callTimeoutMilliseconds(ticks), ms) << ticks;
}

}  // namespace
}  // namespace platform::host
