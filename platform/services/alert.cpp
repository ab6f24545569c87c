/*
 * Builds alert objects, runs them through the installed backend and fills one argument into a
 * format string. The formatter stands apart from the alert, which takes its informative text as
 * finished, so a caller formats first and builds afterwards. Building copies no state from the
 * platform; only the modal run needs one to be installed.
 */
#include "platform/services/alert.h"

#include "platform/services/platform.h"

namespace platform {

std::shared_ptr<Alert> Alert::alertWithMessageText(std::optional<std::string> message,
                                                   std::optional<std::string> defaultButton,
                                                   std::optional<std::string> alternateButton,
                                                   std::optional<std::string> otherButton,
                                                   std::string informativeText) {
    auto alert = std::make_shared<Alert>();
    // An absent message or default button keeps the member's initial value, empty text and "OK",
    // while an absent alternate or other button stays absent.
    if (message) alert->message_ = std::move(*message);
    if (defaultButton) alert->default_ = std::move(*defaultButton);
    alert->alternate_ = std::move(alternateButton);
    alert->other_ = std::move(otherButton);
    alert->informative_ = std::move(informativeText);
    return alert;
}

int Alert::runModal() {
    if (!hasCurrent()) return NSAlertErrorReturn;
    Platform& platform = current();
    // The scope outlives the return expression, so the mode holds until the presenter has
    // answered.
    RunLoop::ModeScope modal(platform.runLoop(), RunLoopMode::ModalPanel);
    return platform.alertPresenter().runModal(*this);
}

namespace {

// Length of a "%s", "%@", "%1$s" or "%1$@" conversion at `pos` (which holds
// the "%"), or 0 when there is none.
std::size_t argumentConversionLength(std::string_view format, std::size_t pos) {
    // A "%" at the very end gives an empty rest here, which matches nothing.
    const auto rest = format.substr(pos + 1);
    if (rest.starts_with("s") || rest.starts_with("@")) return 2;
    if (rest.starts_with("1$s") || rest.starts_with("1$@")) return 4;
    return 0;
}

}  // namespace

std::string formatWithOneArgument(std::string_view format, std::string_view argument) {
    std::string out;
    out.reserve(format.size() + argument.size());
    bool used = false;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        // Tested before the argument, so "%%s" becomes "%s" and leaves the argument for a later
        // conversion.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // With the argument "A", "%s of %s" becomes "A of %s". The argument is appended unscanned,
        // so a "%" inside it is kept.
        if (!used) {
            if (const auto length = argumentConversionLength(format, i)) {
                out += argument;
                used = true;
                i += length;
                continue;
            }
        }
        out += format[i++];
    }
    return out;
}

}  // namespace platform
