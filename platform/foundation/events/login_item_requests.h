// What a System Events reads from the three login-item requests and how it
// answers a listing; shared by the model's double and the stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/events/apple_events.h"

namespace platform {

constexpr OSErr errAENoSuchObject = -1728;

struct LoginItemRequest {
    enum class Kind { List, Create, Delete };
    Kind kind = Kind::List;
    std::string path;                // Create
    std::optional<bool> hidden;      // Create
    std::int32_t elementNumber = 0;  // Delete, from 1
};

// The request, or the error number to answer when the event is none of
// the three as they are built.
std::optional<LoginItemRequest> readLoginItemRequest(const AppleEvent& event, OSErr* error);

// One element of a listing's answer: a record with 'pcls', 'ppth' (utxt)
// and, when known, 'hidn'.
AERecord loginItemElement(const std::string& path, std::optional<bool> hidden);

// The answer's error number, put only when it is not 0 (or when asked).
void putErrorNumber(AppleEvent* reply, OSErr error, bool evenWhenZero = false);

}  // namespace platform
