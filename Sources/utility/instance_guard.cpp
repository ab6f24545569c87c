#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {

struct Identity {
    std::optional<std::string> identifier;
    std::optional<std::string> executable;
};

Identity identityOf(const BundlePtr& bundle) {
    if (!bundle) return {};
    return Identity{bundle->bundleIdentifier(), bundle->executablePath()};
}

// Another copy: the same identifier, run from an executable at another path.
// A process whose executable is unknown cannot be told apart from this one,
// so it never counts.
bool isOtherCopy(const Identity& copy, const Dictionary& process) {
    if (!copy.executable || !copy.identifier) return false;
    auto executable = stringValue(process.objectForKey("CFBundleExecutable"));
    auto identifier = stringValue(process.objectForKey("CFBundleIdentifier"));
    if (!executable || !identifier) return false;
    return *executable != *copy.executable && *identifier == *copy.identifier;
}

}  // namespace

std::uint8_t Vantle_Utility::isAppLaunched() {
    BundlePtr companion;
    if (auto path = getMainAppPath()) companion = Bundle::bundleWithPath(*path);
    const Identity companionCopy = identityOf(companion);
    const Identity agentCopy = identityOf(Bundle::mainBundle());

    bool found = false;
    ProcessSerialNumber psn{0, kNoProcess};
    while (!found && GetNextProcess(&psn) == noErr) {
        ObjectPtr info = ProcessInformationCopyDictionary(psn, kProcessDictionaryIncludeAllInformationMask);
        const auto* dict = info ? info->as<Dictionary>() : nullptr;
        if (!dict) continue;
        // Both tests run even when the first one counted.
        const bool companionRuns = isOtherCopy(companionCopy, *dict);
        const bool agentRuns = isOtherCopy(agentCopy, *dict);
        found = companionRuns || agentRuns;
    }
    return found ? 1 : 0;
}
