// Apple events between applications over the D-Bus session bus.
//
// An application that takes events owns the bus name of its bundle
// identifier (host_event_bus_name.h) and exports kEventObjectPath with one
// method, kEventMethod(ay) -> ay: the encoded event in, the encoded reply out
// (apple_events.h, encodeDescriptor). Needs a QCoreApplication.
#pragma once

#include <memory>
#include <string>

#include "platform/services/platform.h"

namespace platform::host {

inline constexpr const char* kEventObjectPath = "/AppleEvents";
inline constexpr const char* kEventInterface = "org.vantle.AppleEvents";
inline constexpr const char* kEventMethod = "Deliver";

class HostEventTransport final : public EventTransport {
public:
    // Takes events when the identifier is not empty and its bus name is free;
    // sends in any case.
    explicit HostEventTransport(const std::string& bundleIdentifier);
    ~HostEventTransport() override;
    HostEventTransport(const HostEventTransport&) = delete;
    HostEventTransport& operator=(const HostEventTransport&) = delete;

    // The event's target ('bund' or 'psn ') decides the peer. With the
    // wait-reply bits the call blocks (serving nothing else) until the reply,
    // the time-out or the peer's end; otherwise it is queued and not awaited.
    OSStatus send(const AEDesc& event, AEDesc* reply, std::int32_t sendMode, long timeOutInTicks) override;

    [[nodiscard]] bool takesEvents() const;
    // The name owned while taking events, else empty.
    [[nodiscard]] std::string busName() const;

    // Milliseconds for a time-out in ticks (1/60 s), with kNoTimeOut and
    // kAEDefaultTimeout (120 s) mapped.
    static int callTimeoutMilliseconds(long timeOutInTicks);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::host
