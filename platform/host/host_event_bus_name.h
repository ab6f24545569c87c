// Where an application that takes Apple events is found on the session bus.
#pragma once

#include <string>
#include <string_view>

namespace platform::host {

// Names under this prefix stand for bundle identifiers that are no bus name.
inline constexpr std::string_view kEscapedBusNamePrefix = "org.vantle.escaped.";

// The well-known bus name of the application with this bundle identifier:
// the identifier itself when it is a valid bus name outside the escaped
// prefix, else the prefix and "_" followed by the identifier with every
// byte outside [A-Za-z0-9] written "_xx" (lower-case hex). Empty when the
// identifier is empty or the result would be too long for the bus.
std::string busNameForBundleIdentifier(std::string_view bundleIdentifier);

}  // namespace platform::host
