// Apple events between applications over the D-Bus session bus.
//
// An application that takes events owns the bus name of its bundle
// identifier (host_event_bus_name.h) and exports kEventObjectPath with one
// method, kEventMethod(ay) -> ay: the encoded event in, the encoded reply out
// (apple_events.h, encodeDescriptor). Needs a QCoreApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/platform.h"

namespace platform::host {

inline constexpr const char* kEventObjectPath = "/AppleEvents";
inline constexpr const char* kEventInterface = "org.vantle.AppleEvents";
inline constexpr const char* kEventMethod = "Deliver";

class HostEventTransport final : public EventTransport {
public:
    // Takes events when the identifier is not empty: under its bus name at
    // once, or once the name's holder lets it go; sends in any case. With a loop, incoming events wait for its default
    // mode (incoming_events.h); without one they are handled as they come.
    explicit HostEventTransport(const std::string& bundleIdentifier, RunLoop* loop = nullptr);
    ~HostEventTransport() override;
    HostEventTransport(const HostEventTransport&) = delete;
    HostEventTransport& operator=(const HostEventTransport&) = delete;

    // The event's target ('bund' or 'psn ') decides the peer. With the
    // wait-reply bits the call blocks (serving nothing else) until the reply,
    // the time-out or the peer's end; otherwise it is queued and not awaited.
    OSStatus send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) override;

    // What a program that logs its conversation learns of incoming messages:
    // each event as it arrives (before its handler runs, whether there is one
    // or not), each message that is no event, and each answer once it was
    // handed to the bus, with whether that worked.
    struct Trace {
        std::function<void(const AppleEvent& event)> received;
        std::function<void(const std::vector<std::uint8_t>& message)> undecodable;
        std::function<void(const AppleEvent& reply, bool sent)> answered;
    };
    void setTrace(Trace trace);

    [[nodiscard]] bool takesEvents() const;
    // The name owned, or waited for, while taking events; else empty.
    [[nodiscard]] std::string busName() const;
    // The connections that sent us events and are still on the bus.
    [[nodiscard]] std::size_t sendersKnown() const;

    // Milliseconds for a time-out in ticks (1/60 s), with kNoTimeOut and
    // kAEDefaultTimeout (120 s) mapped.
    static int callTimeoutMilliseconds(long timeOutInTicks);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::host
