// Where the simulated scanner keeps its state, shared by the data-source
// plug-in and its command-line tool: one small text file per user,
// "<connect status> <button status>\n", replaced atomically by the tool.
// The state launches the companion on a button press, so it is read only
// from a folder of the user's own that nobody else can write to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanner_sim {

// Fills `out` with the state folder's path: "vantle-scanner" in the user's
// private runtime folder, else "/tmp/vantle-scanner-<uid>". False when it
// does not fit.
bool stateFolderPath(char* out, std::size_t size);

// The state folder, open, when it is a folder (not a link) owned by this
// user that no one else may write to; -1 otherwise. With `create` a missing
// folder is made first, 0700.
int openStateFolder(bool create);

struct State {
    std::int32_t connectStatus = -1;
    std::uint32_t buttonStatus = 0;
};

// Parses "<int32> <uint32>"; false on anything else. No allocation.
bool parseState(const char* text, std::size_t length, State* state);

// Reads the state: false when the folder is refused, or the file is
// missing, a link, not a regular file or holds no state. Never blocks on
// what sits at the path. No allocation.
bool readState(State* state);
// Replaces the state file atomically; false (with errno) on failure.
bool writeState(const State& state);
// Forgets the state; true when there is none afterwards.
bool removeState();

}  // namespace scanner_sim
