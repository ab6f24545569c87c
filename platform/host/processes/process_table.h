// The user's processes as one reading of /proc finds them, and that one
// reading shared by every walk asked during the start-up of the process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

struct ProcessRecord {
    pid_t pid = 0;
    std::optional<std::string> executable;        // executableOf
    std::optional<std::string> bundleExecutable;  // bundleExecutableOf, when it runs a bundle
};
using ProcessTable = std::vector<ProcessRecord>;

// One reading of /proc: the user's processes in this login session
// (login_session.h), ascending by pid.
ProcessTable readProcessTable(uid_t uid);

// From now on, walks of this user's processes share one reading, taken at
// once on a thread of its own so that it overlaps what the caller does next
// (the toolkit's start). The reading is dropped at the first turn of the
// event loop (see endSharedProcessTableAtFirstTurn), when this process
// launches something, or at stopSharingProcessTable: it never serves a
// question asked later than the moment it stands for.
void beginSharedProcessTable();
// Needs the application object: drops the reading when the event loop first
// turns, the main loop's or a nested one's.
void endSharedProcessTableAtFirstTurn();
void stopSharingProcessTable();

// The shared reading while it lasts; null otherwise.
std::shared_ptr<const ProcessTable> sharedProcessTable(uid_t uid);
// The shared reading while it lasts, else a fresh one.
std::shared_ptr<const ProcessTable> processTableOfUser(uid_t uid);
// What the shared reading says of `pid` when it lists it, else what /proc
// says now; nothing when the process does not exist or runs outside this
// login session.
std::optional<ProcessRecord> processRecordOf(pid_t pid);

}  // namespace platform::host
