// The stand-in's record of the conversation: one JSON object per line,
// for every event it receives or sends.
#pragma once

#include <string>

#include "platform/foundation/descriptor.h"

namespace companion {

// $XDG_STATE_HOME/vantle/companion-events.jsonl (default ~/.local/state).
std::string eventLogPath();

// {"time":..., "direction":..., "class":..., "id":..., "params":[{"key","type","value"}...]}
std::string eventToJson(const platform::AppleEvent& event, const std::string& direction, double unixTime);

void appendToEventLog(const std::string& line);

// A descriptor's value for people: numbers as numbers, text as text, the
// launch status property list as its text, anything else as hex.
std::string describeValue(const platform::AEDesc& desc);

}  // namespace companion
