/*
 * Compares the names of sources and modes without regard to case, first as whole names and then by
 * the class that typical words in them point to. The same feeder words decide whether a job reads
 * from a feeder; the device type is consulted only when there is no source option.
 */
#include "device_choice.h"

#include <algorithm>
#include <cctype>

namespace companion {

namespace {

std::string lower(std::string text) {
    // tolower is defined only for unsigned char values and EOF, hence the parameter type.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool hasAny(const std::string& text, std::initializer_list<const char*> words) {
    const std::string low = lower(text);
    return std::any_of(words.begin(), words.end(), [&low](const char* w) { return low.find(w) != std::string::npos; });
}

// The sort of thing a name stands for; 0 when we cannot tell.
int classOf(SettingKind kind, const std::string& name) {
    if (kind == SettingKind::Source) {
        // Must come before the feeder test, which accepts "duplex" too and would turn a duplex
        // source into a simplex one.
        if (hasAny(name, {"duplex", "both sides"})) return 3;
        if (isFeederName(name)) return 2;
        if (hasAny(name, {"flatbed", "normal", "platen", "glass", "document table"})) return 1;
        return 0;
    }
    // "colo" covers both "color" and "colour".
    if (hasAny(name, {"colo", "rgb"})) return 1;
    if (hasAny(name, {"gray", "grey"})) return 2;
    if (hasAny(name, {"lineart", "line art", "binary", "black"})) return 3;
    return 0;
}

}  // namespace

std::optional<std::string> matchChoice(SettingKind kind, const std::string& wanted,
                                       const std::vector<std::string>& offered) {
    // The whole list is searched for the same name first, so wanting "adf" picks "ADF" even when
    // "ADF Front" is listed before it.
    for (const std::string& value : offered)
        if (lower(value) == lower(wanted)) return value;
    const int wantedClass = classOf(kind, wanted);
    // Without this, two names of unknown meaning would count as a match.
    if (wantedClass == 0) return std::nullopt;
    for (const std::string& value : offered)
        if (classOf(kind, value) == wantedClass) return value;
    return std::nullopt;
}

bool isFeederName(const std::string& source) {
    return hasAny(source, {"adf", "feeder", "duplex", "sheet", "automatic document"});
}

bool readsFromFeeder(const SourceFacts& facts) {
    if (facts.hasSourceOption) {
        if (!facts.current.empty()) return isFeederName(facts.current);
        // A device that cannot say which it uses: a feeder when it has nothing else.
        return !facts.offered.empty() && std::all_of(facts.offered.begin(), facts.offered.end(), isFeederName);
    }
    // No choice: the device's type tells.
    return hasAny(facts.deviceType, {"sheetfed", "sheet-fed", "feeder", "document"});
}

std::string listed(const std::vector<std::string>& values) {
    if (values.empty()) return "nothing";
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last value gets "and", the others a comma: three values read "a", "b" and "c".
        if (i > 0) out += i + 1 == values.size() ? " and " : ", ";
        out += "\"" + values[i] + "\"";
    }
    return out;
}

}  // namespace companion
