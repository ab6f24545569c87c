/*
 * Builds the address for events to the companion, going from its path to its bundle and then its
 * identifier; if a step yields nothing the result is null, and sendToCompanion then sends nothing.
 */
#include <cstring>

#include "controller/VantleCntlr.h"
#include "platform/foundation/files/bundle.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

AppleEventDescriptorPtr VantleCntlr::getTargetDescriptor() {
    auto companionPath = Vantle_Utility::getMainAppPath();
    if (!companionPath) return nullptr;
    auto companion = Bundle::bundleWithPath(*companionPath);
    if (!companion) return nullptr;
    auto identifier = companion->bundleIdentifier();
    if (!identifier) return nullptr;
    // The bytes up to the first zero byte, as strlen measures them.
    const char* utf8 = identifier->c_str();
    return AppleEventDescriptor::descriptorWithDescriptorType(typeApplicationBundleID, utf8, std::strlen(utf8));
}
