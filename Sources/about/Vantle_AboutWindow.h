// The version panel's window class: Command-W puts it away.
#pragma once

#include <memory>

#include "platform/foundation/ui/window.h"

class Vantle_AboutWindow : public platform::Window, public std::enable_shared_from_this<Vantle_AboutWindow> {
public:
    using platform::Window::Window;

    bool performKeyEquivalent(const platform::KeyEvent& event) override;
};
