// The version panel's window class.
#pragma once

#include <memory>

#include "platform/foundation/window.h"

class Vantle_AboutWindow : public platform::Window {
public:
    using platform::Window::Window;
};
