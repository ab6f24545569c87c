#include "platform/services/launch_services.h"

#include <cctype>

#include "platform/services/platform.h"

namespace platform {

namespace {

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
std::size_t schemeLength(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return 0;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return colon;
}

}  // namespace

std::optional<std::string> CFURLCreateWithString(const std::string& text) {
    if (schemeLength(text) == 0) return std::nullopt;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    return text;
}

std::string urlScheme(const std::string& url) {
    std::string scheme = url.substr(0, schemeLength(url));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

OSStatus LSGetApplicationForURL(const std::string& url, LSRolesMask roles, URL* outAppURL) {
    if (!outAppURL || roles == 0 || urlScheme(url).empty()) return paramErr;
    if (!hasCurrent()) return kLSApplicationNotFoundErr;
    auto path = current().workspace().applicationForURL(url);
    if (!path) return kLSApplicationNotFoundErr;
    *outAppURL = fileURLWithPath(*path);
    return noErr;
}

}  // namespace platform
