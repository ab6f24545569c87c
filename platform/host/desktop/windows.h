// Windows of the shared window model shown as Qt widgets.
#pragma once

#include <QKeyEvent>

#include "platform/foundation/ui/window.h"

namespace platform::host {

constexpr std::uint64_t kCommandKeyMask = 0x100000;  // Control here
constexpr std::uint64_t kShiftKeyMask = 0x20000;
constexpr std::uint64_t kAlternateKeyMask = 0x80000;

// A key press as the window model sees it: letters as typed ("w", "W" with
// Shift) even when Control is held.
KeyEvent keyEventFor(const QKeyEvent& event);

}  // namespace platform::host
