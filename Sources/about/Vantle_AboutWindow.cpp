#include "about/Vantle_AboutWindow.h"

#include "platform/services/platform.h"

using namespace platform;

namespace {
constexpr int kKeyDown = 10;
constexpr std::uint64_t kCommandKeyMask = 0x100000;
}  // namespace

bool Vantle_AboutWindow::performKeyEquivalent(const KeyEvent& event) {
    if (Window::performKeyEquivalent(event)) return true;
    if (event.type != kKeyDown) return false;
    if (event.characters.empty() || event.characters.front() != 'w') return false;
    if ((event.modifierFlags & kCommandKeyMask) == 0) return false;

    // Put away on a later pass of the loop, not while the key is handled;
    // also while a modal panel runs or a menu is tracked.
    const std::weak_ptr<Vantle_AboutWindow> self = weak_from_this();
    current().runLoop().performAfterDelay(
        0, {RunLoopMode::Default, RunLoopMode::ModalPanel, RunLoopMode::EventTracking}, [self] {
            if (auto panel = self.lock()) panel->orderOut();
        });
    return true;
}
