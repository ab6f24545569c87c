// The stand-in's record of the conversation: one JSON object per line,
// for every event it receives or sends and every answer it gives; each line
// is valid JSON whatever bytes an event carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/events/descriptor.h"

namespace companion {

// $XDG_STATE_HOME/vantle/companion-events.jsonl (default ~/.local/state).
std::string eventLogPath();

// {"time":..., "direction":..., ["status":...,] "class":..., "id":..., "params":[{"key","type","value"}...]}
// `status` is the outcome of a send or of handing an answer back.
std::string eventToJson(const platform::AppleEvent& event, const std::string& direction, double unixTime,
                        std::optional<std::int32_t> status = std::nullopt);
// A message that came in but is no event: its length and first bytes in hex.
std::string undecodableToJson(const std::vector<std::uint8_t>& bytes, double unixTime);

// A job's course: stage "started", "scanned" (the pages are in), "quitting"
// (a quit waits for the document), "saved" (path), "failed" or "cancelled"
// (message: what the window says).
std::string jobToJson(std::int32_t job, const std::string& stage, const std::string& path, const std::string& message,
                      double unixTime);

void appendToEventLog(const std::string& line);

// A descriptor's value for people: numbers as numbers, text as text, the
// launch status property list as its text, anything else as hex.
std::string describeValue(const platform::AEDesc& desc);

}  // namespace companion
