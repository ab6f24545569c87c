#include "platform/foundation/ui/window.h"

namespace platform {

namespace {
// The screen the agent's panels are placed on.
constexpr double kScreenWidth = 1280;
constexpr double kScreenHeight = 800;
}  // namespace

View* View::viewWithTag(std::int32_t tag) {
    if (tag_ == tag) return this;
    for (const auto& sub : subviews_) {
        if (!sub) continue;
        if (View* found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

Window::Window(std::string title, Rect frame)
    : title_(std::move(title)),
      frame_(frame),
      content_(std::make_shared<View>(Rect{0, 0, frame.width, frame.height})) {}

void Window::center() {
    // Centred across, and a little above the middle as the platform places panels.
    frame_.x = (kScreenWidth - frame_.width) / 2;
    frame_.y = (kScreenHeight - frame_.height) * 2 / 3;
    ++placementCount_;
    changed();
}

void Window::makeKeyAndOrderFront() {
    visible_ = true;
    key_ = true;
    ++orderFrontCount_;
    changed();
}

void Window::orderFrontRegardless() {
    visible_ = true;
    ++orderFrontCount_;
    changed();
}

void Window::orderOut() {
    visible_ = false;
    key_ = false;
    changed();
}

bool Window::performKeyEquivalent(const KeyEvent& event) {
    return keyResponder_ && keyResponder_(event);
}

}  // namespace platform
