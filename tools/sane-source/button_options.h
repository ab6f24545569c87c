// Which SANE options are scanner buttons, and the number each button is
// reported as. Backends shape buttons three ways: BOOL options named after
// the action or numbered ("scan", "button-3", "button 0"), INT options that
// read nonzero while pressed ("button-1", "function"), and a STRING option
// "button-pressed" naming the button ("none" when none). The same group
// holds sensors of the same shapes (page loaded, power save, calibration
// needed, a function selector shown on the display): only options known to
// be buttons count, so a sensor never reads as a press.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sane_source {

struct OptionVerdict {
    bool button = false;
    const char* reason = "";  // why it is not a button; empty for buttons
};

// Judged on the descriptor alone; descriptors with absurd sizes or types
// are never buttons. `extra` names further options the user counts as
// buttons (the settings file's extra-buttons).
OptionVerdict judgeOption(const SANE_Option_Descriptor& descriptor, std::span<const std::string> extra = {});

// The button status a name stands for: an action's own number, 100 + N for
// numbered buttons, else a stable number from 1000 up. Never 0.
std::uint32_t buttonNumber(std::string_view name);

// The button status a button option's value means: 0 when not pressed.
// `word` is the value of a BOOL or INT option, `text` that of a STRING one.
std::uint32_t pressedButton(const SANE_Option_Descriptor& descriptor, SANE_Word word, std::string_view text);

// The "function" option: a press only where it returns to 0 (the reader
// checks that), as a selector shown on the display never does.
bool isFunctionOption(const SANE_Option_Descriptor& descriptor);

// The largest STRING option read as a button, in bytes.
constexpr SANE_Int kMaxStringSize = 256;

}  // namespace sane_source
