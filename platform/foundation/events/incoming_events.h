// Incoming events reach their handlers from the run loop's default mode, one
// at a time. One that arrives while a modal alert, a tracked menu, a send
// awaiting its reply or another event's handler runs waits; those waiting are
// handled in the order they came once the loop is back in its default mode.
// Both backends deliver through this, so ordering and re-entrancy are alike.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "platform/foundation/core/run_loop.h"
#include "platform/foundation/events/descriptor.h"

namespace platform {

// The answer to an incoming event after its handler ran: `aevt`/`ansr` with
// the event's return ID, holding `errn` when the handler failed or was missing.
AppleEvent answerIncomingEvent(const AppleEvent& event, OSErr* status = nullptr);

class IncomingEvents {
public:
    // Called with the answer once the event was handled.
    using Answered = std::function<void(const AppleEvent& reply, OSErr status)>;
    // What may wait at most: a sender that floods us is refused beyond this.
    struct Limits {
        std::size_t events = 256;
        std::size_t bytes = std::size_t{4} << 20;
    };
    enum class Outcome { Handled, Waiting, Refused };

    // Without a loop every event is handled at once.
    explicit IncomingEvents(RunLoop* loop, Limits limits);
    explicit IncomingEvents(RunLoop* loop) : IncomingEvents(loop, Limits{}) {}
    ~IncomingEvents();
    IncomingEvents(const IncomingEvents&) = delete;
    IncomingEvents& operator=(const IncomingEvents&) = delete;

    // `size` is what the event took on the wire, for the limit.
    Outcome deliver(AppleEvent event, std::size_t size, Answered answered);
    [[nodiscard]] std::size_t waiting() const { return queue_.size(); }

    // While one lives, events wait (a send awaiting its reply).
    class Hold {
    public:
        explicit Hold(IncomingEvents& events);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        IncomingEvents& events_;
    };

private:
    struct Pending {
        AppleEvent event;
        std::size_t size;
        Answered answered;
    };
    [[nodiscard]] bool mayHandleNow() const;
    void handle(const AppleEvent& event, const Answered& answered);
    void scheduleNext();

    RunLoop* loop_;
    Limits limits_;
    std::deque<Pending> queue_;
    std::size_t bytes_ = 0;
    int holds_ = 0;
    bool handling_ = false;
    bool scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // performs may outlive us
};

}  // namespace platform
