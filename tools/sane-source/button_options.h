// Which SANE options are scanner buttons, and the number each button is
// reported as. Backends shape buttons three ways: BOOL options named after
// the action or numbered ("scan", "button-3", "button 0"), INT options that
// read nonzero while pressed ("button-1", "function"), and a STRING option
// "button-pressed" naming the button ("none" when none). Sensors share their
// group (page loaded, cover open, counters) and are left out.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <string_view>

namespace sane_source {

struct OptionVerdict {
    bool button = false;
    const char* reason = "";  // why it is not a button; empty for buttons
};

// Judged on the descriptor alone; descriptors with absurd sizes or types
// are never buttons.
OptionVerdict judgeOption(const SANE_Option_Descriptor& descriptor);

// The button status a name stands for: an action's own number, 100 + N for
// numbered buttons, else a stable number from 1000 up. Never 0.
std::uint32_t buttonNumber(std::string_view name);

// The button status a button option's value means: 0 when not pressed.
// `word` is the value of a BOOL or INT option, `text` that of a STRING one.
std::uint32_t pressedButton(const SANE_Option_Descriptor& descriptor, SANE_Word word, std::string_view text);

// The largest STRING option read as a button, in bytes.
constexpr SANE_Int kMaxStringSize = 256;

}  // namespace sane_source
