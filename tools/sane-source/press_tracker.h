// Which press the agent is shown, from the data source's reads. A press is
// a button that reads pressed where the read before did not: a button
// held, or a sensor that stays set, is one press however long it lasts,
// also across a period in which the device could not be read (busy while a
// scan runs, access denied, errors). A press stays shown until the agent
// has received it, and the agent only acts on a change of what it
// receives: a press of the button it holds already waits until it has
// received the release.
#pragma once

#include <array>
#include <cstdint>

namespace sane_source {

// The buttons one read found pressed, in option order.
struct PressedButtons {
    static constexpr int kCapacity = 16;
    std::array<std::uint32_t, kCapacity> buttons{};
    int count = 0;

    void add(std::uint32_t button) {
        if (button && count < kCapacity && !contains(button)) buttons[static_cast<std::size_t>(count++)] = button;
    }
    [[nodiscard]] bool contains(std::uint32_t button) const {
        for (int i = 0; i < count; ++i)
            if (buttons[static_cast<std::size_t>(i)] == button) return true;
        return false;
    }
};

// One open, read of the button options and close.
struct ButtonRead {
    std::int32_t status = 0;  // a ConnectStatus; kNoScanner when the device is gone
    PressedButtons pressed;   // all but the "function" option's
    // The "function" option's press; it counts only once it has read 0, as
    // a selector shown on the display keeps a value.
    std::uint32_t function = 0;
    bool functionAtRest = false;  // the device has a function option and it read 0
    bool hasButtons = false;      // the device has button options (known once opened)
};

// What the agent receives: a connect status and a button status.
struct Shown {
    std::int32_t status = 0;
    std::uint32_t button = 0;
    bool operator==(const Shown&) const = default;
};

class PressTracker {
public:
    // A read, and what the agent received last; what to show it now.
    Shown onRead(const ButtonRead& read, Shown received);
    // Another device (or none): nothing of the last one is held.
    void forget();

private:
    bool isNewPress(std::uint32_t button, const ButtonRead& read) const;

    Shown shown_{};
    PressedButtons held_;  // pressed at the last read that could read the device
    std::uint32_t heldFunction_ = 0;
    bool functionAtRest_ = false;
    std::uint32_t waiting_ = 0;  // a press not shown yet
};

}  // namespace sane_source
