/*
 * Checks how a scanner's options become button numbers, using hand-made SANE descriptors, so that
 * no backend or device is needed. An option is first judged to be a button or not, by its type,
 * capabilities, size, name and sometimes its description, or because the settings name it. Names
 * then map to fixed numbers, and a value that was read turns into such a number, or into 0 when
 * nothing is pressed. The tests share no state and can run in any order.
 */
#include "button_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sane_source {
namespace {

// Set by hand on the device and readable by software. SANE_CAP_SOFT_SELECT is left out on purpose:
// with it, the option is a setting that software can change, and no button.
constexpr SANE_Int kButton = SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT;

// Builds a descriptor with just the fields set here, the rest zero. It keeps the name and desc
// pointers without copying the text, so callers pass string literals.
SANE_Option_Descriptor option(const char* name, SANE_Value_Type type, SANE_Int cap = kButton, SANE_Int size = -1,
                              const char* desc = nullptr) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = name;
    d.desc = desc;
    d.type = type;
    d.cap = cap;
    // Only a negative size asks for the default: 32 bytes for a string, one SANE_Word for other
    // types. A size of 0 is passed on as given, which the "string of no size" case needs.
    d.size = size >= 0 ? size : (type == SANE_TYPE_STRING ? 32 : static_cast<SANE_Int>(sizeof(SANE_Word)));
    return d;
}

// The button field also settles whether a reason is expected; what only labels a failure.
struct JudgeCase {
    const char* what;
    SANE_Option_Descriptor descriptor;
    bool button;
};

TEST(ButtonOptions, WhichOptionsAreButtons) {
    // Many rows differ from an accepted one in a single point. "scan" is a button as a bool with
    // kButton, but not when it can be set by software, cannot be read, is inactive, or claims 1 <<
    // 20 (1048576) bytes. For "function" the name, type and capabilities stay the same, and the
    // description alone decides.
    const JudgeCase cases[] = {
        {"an action's bool", option("scan", SANE_TYPE_BOOL), true},
        {"numbered with a dash", option("button-3", SANE_TYPE_BOOL), true},
        {"numbered with a space", option("button 0", SANE_TYPE_BOOL), true},
        {"an int button", option("button-1", SANE_TYPE_INT, SANE_CAP_SOFT_DETECT), true},
        {"the function int described as a button",
         option("function", SANE_TYPE_INT, kButton, -1, "Function button pressed"), true},
        {"the function int described as a function key",
         option("function", SANE_TYPE_INT, kButton, -1, "The Function Key the user pressed"), true},
        {"the function int as a selector on the display",
         option("function", SANE_TYPE_INT, kButton, -1, "Function selected on the display"), false},
        {"the function int described by nothing", option("function", SANE_TYPE_INT), false},
        {"the pressed-button string", option("button-pressed", SANE_TYPE_STRING), true},
        {"an unknown hardware switch", option("zap", SANE_TYPE_BOOL), false},
        {"power saving", option("power-save", SANE_TYPE_BOOL), false},
        {"calibration needed", option("need-calibration", SANE_TYPE_BOOL), false},
        {"the paper's top edge", option("top-edge", SANE_TYPE_BOOL), false},
        {"a document in the feeder", option("doc-in-adf", SANE_TYPE_BOOL), false},
        {"numbered without separator", option("button7", SANE_TYPE_BOOL), true},
        {"button-<name>, soft-detect only", option("button-zap", SANE_TYPE_BOOL, SANE_CAP_SOFT_DETECT), true},
        {"page loaded", option("page-loaded", SANE_TYPE_BOOL), false},
        {"cover open", option("cover-open", SANE_TYPE_BOOL), false},
        {"double feed", option("double-feed", SANE_TYPE_BOOL), false},
        {"a counter", option("scan-counter", SANE_TYPE_INT), false},
        {"an unknown int", option("dial", SANE_TYPE_INT), false},
        {"another string", option("mode", SANE_TYPE_STRING), false},
        {"a setting", option("scan", SANE_TYPE_BOOL, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT), false},
        {"unreadable", option("scan", SANE_TYPE_BOOL, SANE_CAP_HARD_SELECT), false},
        {"inactive", option("scan", SANE_TYPE_BOOL, kButton | SANE_CAP_INACTIVE), false},
        {"a fixed-point value", option("scan", SANE_TYPE_FIXED), false},
        {"a group", option("sensors", SANE_TYPE_GROUP), false},
        {"a bool of absurd size", option("scan", SANE_TYPE_BOOL, kButton, 1 << 20), false},
        {"a string of absurd size", option("button-pressed", SANE_TYPE_STRING, kButton, 1 << 20), false},
        {"a string of no size", option("button-pressed", SANE_TYPE_STRING, kButton, 0), false},
        {"the pressed-button name as a bool", option("button-pressed", SANE_TYPE_BOOL), false},
        {"an absurd type", option("scan", static_cast<SANE_Value_Type>(7)), false},
        {"no name", option(nullptr, SANE_TYPE_BOOL), false},
    };
    for (const JudgeCase& c : cases) {
        const OptionVerdict verdict = judgeOption(c.descriptor);
        EXPECT_EQ(verdict.button, c.button) << c.what;
        // Checks both directions at once: a button must have an empty reason, and an option left
        // out must have one.
        EXPECT_EQ(std::string(verdict.reason).empty(), c.button) << c.what << ": a reason for each one left out";
    }
}

// Options left out can be named as buttons in the settings; strings and
// settings stay out all the same.
TEST(ButtonOptions, ExtraButtonsNamedInTheSettings) {
    // "mode" is a string option and is listed to show that naming it does not help. Naming an
    // option overcomes an unknown name or missing description, but not the wrong type or
    // capabilities.
    const std::vector<std::string> extra{"power-save", "function", "mode", "dial"};
    EXPECT_TRUE(judgeOption(option("power-save", SANE_TYPE_BOOL), extra).button);
    EXPECT_TRUE(judgeOption(option("function", SANE_TYPE_INT), extra).button);
    EXPECT_TRUE(judgeOption(option("dial", SANE_TYPE_INT), extra).button);
    EXPECT_FALSE(judgeOption(option("top-edge", SANE_TYPE_BOOL), extra).button) << "not named";
    EXPECT_FALSE(judgeOption(option("mode", SANE_TYPE_STRING), extra).button);
    EXPECT_FALSE(
        judgeOption(option("power-save", SANE_TYPE_BOOL, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT), extra).button);
    // pressedButton is not given the extra names. It takes the number from the option's own name,
    // so the caller has to judge the option first.
    EXPECT_EQ(pressedButton(option("power-save", SANE_TYPE_BOOL), SANE_TRUE, ""), buttonNumber("power-save"));
}

TEST(ButtonOptions, NumbersAreTheDocumentedOnes) {
    EXPECT_EQ(buttonNumber("scan"), 1u);
    EXPECT_EQ(buttonNumber("copy"), 2u);
    EXPECT_EQ(buttonNumber("email"), 3u);
    EXPECT_EQ(buttonNumber("pdf4"), 24u);
    // Numbered buttons start at 100, so "button-3" is 100 + 3 and "button 0" is 100 itself. A
    // known action after the prefix keeps the action's number, as "button-email" shows.
    EXPECT_EQ(buttonNumber("button-3"), 103u);
    EXPECT_EQ(buttonNumber("button 0"), 100u);
    EXPECT_EQ(buttonNumber("button-email"), 3u);
    // Unknown names: stable, nonzero, in their own range.
    const std::uint32_t zap = buttonNumber("zap");
    EXPECT_EQ(zap, buttonNumber("zap"));
    EXPECT_GE(zap, 1000u);
    EXPECT_LT(zap, 10000u);
    EXPECT_NE(zap, buttonNumber("zip"));
    // 100 + 900 would already reach 1000, where the range for unknown names begins.
    EXPECT_GE(buttonNumber("button-900"), 1000u) << "past the numbered range";
}

// A bool or int option is read from the number and a string option from the text; the argument
// that does not apply is passed as 0 or "".
TEST(ButtonOptions, PressedValues) {
    const auto scan = option("scan", SANE_TYPE_BOOL);
    EXPECT_EQ(pressedButton(scan, SANE_FALSE, ""), 0u);
    EXPECT_EQ(pressedButton(scan, SANE_TRUE, ""), 1u);
    const auto function = option("function", SANE_TYPE_INT);
    EXPECT_EQ(pressedButton(function, 0, ""), 0u);
    // The function value is added to 200, so 4 gives 204. A value as large as 4000 gives plain 200
    // instead of a number outside the range.
    EXPECT_EQ(pressedButton(function, 4, ""), 204u);
    EXPECT_EQ(pressedButton(function, 4000, ""), 200u) << "an absurd value still reads as a press";
    const auto pressed = option("button-pressed", SANE_TYPE_STRING);
    // Both "none" and an empty text mean that nothing is pressed. Other texts are numbered like
    // option names, so "button-2" gives 100 + 2.
    EXPECT_EQ(pressedButton(pressed, 0, "none"), 0u);
    EXPECT_EQ(pressedButton(pressed, 0, ""), 0u);
    EXPECT_EQ(pressedButton(pressed, 0, "file"), 6u);
    EXPECT_EQ(pressedButton(pressed, 0, "button-2"), 102u);
}

}  // namespace
}  // namespace sane_source
