#include "platform/host/processes/login_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::host {

namespace {

constexpr std::string_view kBusVariable = "DBUS_SESSION_BUS_ADDRESS=";
constexpr std::string_view kRuntimeVariable = "XDG_RUNTIME_DIR=";
// An environment larger than this is not looked through further.
constexpr std::size_t kMostEnvironment = 1u << 20;

std::optional<std::string_view> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Reads a small /proc file whole (up to `most` bytes); nothing when it
// cannot be opened or read.
std::optional<std::string> readProcFile(pid_t pid, const char* leaf, std::size_t most) {
    std::array<char, 48> path{};
    std::snprintf(path.data(), path.size(), "/proc/%d/%s", static_cast<int>(pid), leaf);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0 || text.size() >= most) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> logindSessionOf(pid_t pid) {
    const auto text = readProcFile(pid, "cgroup", 64 * 1024);
    return text ? logindSessionOfControlGroup(*text) : std::nullopt;
}

// The bus address a process started with.
std::optional<std::string> busAddressOfProcess(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto environment = readProcFile(pid, "environ", kMostEnvironment);
    if (!environment) return std::nullopt;
    std::optional<std::string_view> bus;
    std::optional<std::string_view> runtime;
    std::string_view rest = *environment;
    // Only the two variables matter: looked for until both were seen.
    while (!rest.empty() && !(bus && runtime)) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (entry.starts_with(kBusVariable))
            bus = entry.substr(kBusVariable.size());
        else if (entry.starts_with(kRuntimeVariable))
            runtime = entry.substr(kRuntimeVariable.size());
    }
    return sessionBusAddress(bus, runtime);
}

}  // namespace

std::string sessionBusAddress(std::optional<std::string_view> busVariable,
                              std::optional<std::string_view> runtimeFolder) {
    if (busVariable && !busVariable->empty()) return std::string(*busVariable);
    // Where the bus library looks when the variable is not set.
    if (runtimeFolder && !runtimeFolder->empty()) return "unix:path=" + std::string(*runtimeFolder) + "/bus";
    return {};
}

std::optional<std::string> logindSessionOfControlGroup(std::string_view cgroupText) {
    // Lines "ID:CONTROLLERS:PATH"; logind puts a session's processes in
    // .../session-N.scope (the unified hierarchy, or systemd's own in v1).
    constexpr std::string_view kPrefix = "session-";
    constexpr std::string_view kSuffix = ".scope";
    while (!cgroupText.empty()) {
        const auto end = cgroupText.find('\n');
        std::string_view line = cgroupText.substr(0, end);
        cgroupText.remove_prefix(end == std::string_view::npos ? cgroupText.size() : end + 1);
        const auto colon = line.find(':');
        const auto second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(colon + 1, second - colon - 1);
        if (!controllers.empty() && controllers != "name=systemd") continue;
        std::string_view path = line.substr(second + 1);
        while (!path.empty()) {
            const auto slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
            if (part.size() > kPrefix.size() + kSuffix.size() && part.starts_with(kPrefix) && part.ends_with(kSuffix))
                return std::string(part.substr(kPrefix.size(), part.size() - kPrefix.size() - kSuffix.size()));
        }
    }
    return std::nullopt;
}

SessionIdentity ownSession() {
    SessionIdentity own;
    own.busAddress = sessionBusAddress(variable("DBUS_SESSION_BUS_ADDRESS"), variable("XDG_RUNTIME_DIR"));
    own.logindSession = logindSessionOf(getpid());
    return own;
}

std::optional<SessionIdentity> sessionOfProcess(pid_t pid) {
    auto bus = busAddressOfProcess(pid);
    if (!bus) return std::nullopt;
    return SessionIdentity{std::move(*bus), logindSessionOf(pid)};
}

bool sameSession(const SessionIdentity& a, const SessionIdentity& b) {
    if (a.busAddress != b.busAddress) return false;
    return !a.logindSession || !b.logindSession || *a.logindSession == *b.logindSession;
}

bool inSession(pid_t pid, const SessionIdentity& own) {
    if (pid == getpid()) return true;
    // Asked for nearly every process of a walk: the control group is read
    // only when the bus is the same and we are in a logind session.
    const auto bus = busAddressOfProcess(pid);
    if (!bus || *bus != own.busAddress) return false;
    if (!own.logindSession) return true;
    const auto theirs = logindSessionOf(pid);
    return !theirs || *theirs == *own.logindSession;
}

bool inOwnSession(pid_t pid) {
    return pid == getpid() || inSession(pid, ownSession());
}

}  // namespace platform::host
