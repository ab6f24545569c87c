// The user's login items, kept by System Events (creator 'sevs'): list
// them, add one at the end, remove one by position. Each call is one
// message to System Events, launched when it is not running, and waits at
// most kAETimeoutTicks for the answer. Statuses: 0 is success; platform
// statuses are passed on; -4960 when the list cannot be built; otherwise
// System Events' own error number.
#pragma once

#include <cstdint>

#include "platform/foundation/core/object.h"
#include "platform/foundation/core/os_types.h"
#include "platform/foundation/files/file_system.h"

// The list: an array of dictionaries in System Events' order, each with
// "URL" (the item's file URL, as its absolute string; a folder's ends in
// "/") and "Hidden" (a boolean). `*itemsPtr` must be null on entry; it
// holds the list exactly when the status is 0.
platform::OSStatus LIAECopyLoginItems(platform::ObjectPtr* itemsPtr);

// Adds the application at `item` after the last login item.
platform::OSStatus LIAEAddRefAtEnd(const platform::FSRef* item, platform::Boolean hideIt);

// Removes the item at `itemIndex` (from 0) of the list last copied.
platform::OSStatus LIAERemove(std::int32_t itemIndex);
