// Which processes belong to this login session. A user may be logged in
// more than once (another seat, a second display, a remote desktop), each
// session with its own bus; applications are looked for in our own only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

struct SessionIdentity {
    // The session bus the process connects to: DBUS_SESSION_BUS_ADDRESS,
    // else the per-user bus in XDG_RUNTIME_DIR, else empty (none known).
    std::string busAddress;
    // logind's session, from the process's control group ("session-N.scope");
    // nothing for a process outside one (a user service, a container).
    std::optional<std::string> logindSession;
};

// Ours, from our environment as it is now (what our bus connection used).
SessionIdentity ownSession();
// Another process's, from its environment at its start and its control group;
// nothing when they cannot be read (ended, not ours, not dumpable).
std::optional<SessionIdentity> sessionOfProcess(pid_t pid);
// The same bus, and the same logind session where both have one.
bool sameSession(const SessionIdentity& a, const SessionIdentity& b);
// This process, or one whose session is `own`.
bool inSession(pid_t pid, const SessionIdentity& own);
bool inOwnSession(pid_t pid);

// The parts, for tests: a bus address from the two variables, and the
// logind session named in the text of /proc/PID/cgroup.
std::string sessionBusAddress(std::optional<std::string_view> busVariable,
                              std::optional<std::string_view> runtimeFolder);
std::optional<std::string> logindSessionOfControlGroup(std::string_view cgroupText);

}  // namespace platform::host
