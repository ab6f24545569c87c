#include "scanner_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace scanner_sim {

bool stateFolderPath(char* out, std::size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int n = 0;
    if (runtime && runtime[0] == '/')
        n = std::snprintf(out, size, "%s/vantle-scanner", runtime);
    else
        n = std::snprintf(out, size, "/tmp/vantle-scanner-%u", static_cast<unsigned>(getuid()));
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool stateFilePath(char* out, std::size_t size) {
    char folder[512];
    if (!stateFolderPath(folder, sizeof folder)) return false;
    const int n = std::snprintf(out, size, "%s/state", folder);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool parseState(const char* text, std::size_t length, State* state) {
    char buffer[64];
    if (length == 0 || length >= sizeof buffer) return false;
    for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[length] = '\0';

    char* end = nullptr;
    errno = 0;
    const long long connect = std::strtoll(buffer, &end, 10);
    if (end == buffer || errno != 0 || connect < INT32_MIN || connect > INT32_MAX) return false;
    char* start = end;
    const long long button = std::strtoll(start, &end, 10);
    if (end == start || errno != 0 || button < 0 || button > static_cast<long long>(UINT32_MAX)) return false;
    while (*end == ' ' || *end == '\n' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    state->connectStatus = static_cast<std::int32_t>(connect);
    state->buttonStatus = static_cast<std::uint32_t>(button);
    return true;
}

}  // namespace scanner_sim
