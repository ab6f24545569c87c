// Where the simulated scanner keeps its state, shared by the data-source
// plug-in and its command-line tool: one small text file per user,
// "<connect status> <button status>\n", replaced atomically by the tool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanner_sim {

// Fills `out` with the state file's path; false when it does not fit.
bool stateFilePath(char* out, std::size_t size);
bool stateFolderPath(char* out, std::size_t size);

struct State {
    std::int32_t connectStatus = -1;
    std::uint32_t buttonStatus = 0;
};

// Parses "<int32> <uint32>"; false on anything else. No allocation.
bool parseState(const char* text, std::size_t length, State* state);

}  // namespace scanner_sim
