// Alerts. Building one is shared; running it modally is the backend's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr int NSWarningAlertStyle = 0;
constexpr int NSInformationalAlertStyle = 1;
constexpr int NSCriticalAlertStyle = 2;
constexpr int NSAlertDefaultReturn = 1;
constexpr int NSAlertErrorReturn = -2;  // no backend could show the alert

class Alert {
public:
    // The informative text is taken as it is: it has been formatted already.
    static std::shared_ptr<Alert> alertWithMessageText(std::optional<std::string> message,
                                                       std::optional<std::string> defaultButton,
                                                       std::optional<std::string> alternateButton,
                                                       std::optional<std::string> otherButton,
                                                       std::string informativeText);

    void setAlertStyle(int style) { style_ = style; }
    [[nodiscard]] int alertStyle() const { return style_; }
    [[nodiscard]] const std::string& messageText() const { return message_; }
    [[nodiscard]] const std::string& informativeText() const { return informative_; }
    [[nodiscard]] const std::string& defaultButton() const { return default_; }
    [[nodiscard]] const std::optional<std::string>& alternateButton() const { return alternate_; }
    [[nodiscard]] const std::optional<std::string>& otherButton() const { return other_; }

    // Runs the alert modally in the backend; the loop is in the modal-panel mode meanwhile.
    int runModal();

private:
    std::string message_, default_ = "OK", informative_;
    std::optional<std::string> alternate_, other_;
    int style_ = NSWarningAlertStyle;
};
using AlertPtr = std::shared_ptr<Alert>;

// Substitutes one argument into a format taken from a resource: the first
// "%s" or "%@" (also with a position, "%1$s"/"%1$@") takes it, "%%" is a
// percent sign, and every other "%" sequence stays as it is. Never printf.
std::string formatWithOneArgument(std::string_view format, std::string_view argument);

}  // namespace platform
