// What a job's settings mean on one device: a configured source or mode is
// matched against the device's own list (its case and the usual other names
// ignored), and whether the job reads from a feeder is decided from what the
// device says, not from the words in the settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace companion {

enum class SettingKind { Source, Mode };

// The device's own value the configured one means; nothing when none does.
std::optional<std::string> matchChoice(SettingKind kind, const std::string& wanted,
                                       const std::vector<std::string>& offered);

// Whether a source's name is one of a document feeder (simplex or duplex).
bool isFeederName(const std::string& source);

struct SourceFacts {
    std::string deviceType;            // SANE's type: "flatbed scanner", "sheetfed scanner"...
    bool hasSourceOption = false;      // the device lets the source be chosen
    std::string current;               // its source as read back after setting it
    std::vector<std::string> offered;  // its list of sources
};

// Whether the device will read from its feeder, so that a job takes pages
// until the feeder is empty rather than one.
bool readsFromFeeder(const SourceFacts& facts);

// "Flatbed", "ADF" and "ADF Duplex" for messages: the list joined.
std::string listed(const std::vector<std::string>& values);

}  // namespace companion
