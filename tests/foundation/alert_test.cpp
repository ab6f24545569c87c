/*
 * Checks how an alert's texts are put together and how it is run. Formatting is tested as a plain
 * function, while alerts are built from optional texts and then either read back or run modally. A
 * FakePlatform in scope provides the backend and the run loop that runModal() works with; a test
 * that declares none sees the result for a missing backend.
 */
#include "platform/services/alert.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace platform {
namespace {

TEST(FormatWithOneArgument, TakesOnlyTheFirstArgumentConversion) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // `%%` becomes a single percent sign and does not use up the argument, so "100%% of %@" gives
    // "100% of X". Once one conversion has been filled, later ones stay as written, as do those
    // that do not take the first argument as text, such as `%d` or `%2$@`.
    for (const auto& c : std::initializer_list<Case>{{"Cannot open %@.", "Cannot open X."},
                                                     {"%s", "X"},
                                                     {"%s%s", "X%s"},
                                                     {"%@ and %@", "X and %@"},
                                                     {"%1$@ first", "X first"},
                                                     {"%1$s", "X"},
                                                     {"%2$@", "%2$@"},
                                                     {"%n", "%n"},
                                                     {"%d%@", "%dX"},
                                                     {"100%% of %@", "100% of X"},
                                                     {"%%@", "%@"},
                                                     {"trailing %", "trailing %"},
                                                     {"%", "%"},
                                                     {"%1$", "%1$"},
                                                     {"", ""}})
        EXPECT_EQ(formatWithOneArgument(c.format, "X"), c.expected) << c.format;
}

TEST(FormatWithOneArgument, ArgumentIsNotReadAsAFormat) {
    // The inserted text is not scanned again: its own `%@` and even its `%%` stay as they are.
    EXPECT_EQ(formatWithOneArgument("[%@] %@", "%@%n%%"), "[%@%n%%] %@");
}

TEST(Alert, DefaultsAndTexts) {
    // Missing texts are treated differently: no message becomes empty, no default button becomes
    // "OK", and no other button stays absent.
    const auto alert =
        Alert::alertWithMessageText(std::nullopt, std::nullopt, std::string("Cancel"), std::nullopt, "details");
    EXPECT_EQ(alert->messageText(), "");
    EXPECT_EQ(alert->defaultButton(), "OK");
    EXPECT_EQ(alert->alternateButton(), "Cancel");
    EXPECT_EQ(alert->otherButton(), std::nullopt);
    EXPECT_EQ(alert->informativeText(), "details");
    EXPECT_EQ(alert->alertStyle(), NSWarningAlertStyle);
}

TEST(Alert, RunsModallyInTheBackendInTheModalPanelMode) {
    testing::FakePlatform platform;
    platform.alerts.answer = 0;
    const auto alert = Alert::alertWithMessageText(std::string("Error"), std::nullopt, std::nullopt, std::nullopt, "");
    EXPECT_EQ(alert->runModal(), 0);
    EXPECT_EQ(platform.alerts.shown, std::vector<std::string>{"Error"});
    // The mode is recorded while the alert is up, and the next check shows that the loop returns
    // to its default mode afterwards.
    EXPECT_EQ(platform.alerts.modeWhileShown, RunLoopMode::ModalPanel);
    EXPECT_EQ(platform.loop.currentMode(), RunLoopMode::Default);
}

TEST(Alert, WithoutBackendReportsAnError) {
    const auto alert = Alert::alertWithMessageText(std::string("x"), std::nullopt, std::nullopt, std::nullopt, "");
    EXPECT_EQ(alert->runModal(), NSAlertErrorReturn);
}

}  // namespace
}  // namespace platform
