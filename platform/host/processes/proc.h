// Reading the process table from /proc, and finding the bundle a process
// was started from (its executable at <B>.app/Contents/MacOS/<exe>).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::host {

// The pids of one user's processes, ascending, from one reading of /proc.
std::vector<pid_t> processesOfUser(uid_t uid);
// The same, kept to those in this login session (login_session.h).
std::vector<pid_t> processesInOwnSession(uid_t uid);
bool processExists(pid_t pid);
// When a process started (clock ticks after boot: with the pid, it names one
// process for good), and whether it has ended but is not yet reaped.
struct ProcessStart {
    unsigned long long ticks = 0;
    bool ended = false;
};
// Nothing when no process has that pid.
std::optional<ProcessStart> processStart(pid_t pid);
// The executable's path, without the kernel's " (deleted)" mark; nothing
// when it cannot be read (another user's process, a kernel thread, a zombie).
std::optional<std::string> executableOf(pid_t pid);
std::optional<uid_t> ownerOf(pid_t pid);
// "<B>.app" when `executable` is <B>.app/Contents/MacOS/<exe>.
std::optional<std::string> bundleOfExecutable(const std::string& executable);
// The path, without symbolic links, of something that exists.
std::optional<std::string> resolvedPath(const std::string& path);
// The executable of a bundle the process runs, as <B>.app/Contents/MacOS/<exe>
// with <B> free of symbolic links, given the kernel's `executable` for it.
// A bundle's MacOS/<exe> may itself be a link: then the process is that
// bundle's when it was started through the link (its argv[0]) and the link
// leads to the program it runs.
std::optional<std::string> bundleExecutableOf(pid_t pid, const std::string& executable);

struct BundleApplication {
    pid_t pid = 0;
    std::string bundlePath;
    std::string name;  // CFBundleName, else the folder's name without ".app"
    std::optional<std::string> identifier;
    std::optional<std::string> signature;  // CFBundleSignature
};
// The process's bundle application, or nothing when it runs no bundle or
// runs outside this login session.
std::optional<BundleApplication> bundleApplication(pid_t pid);
// The same for a process whose bundle executable (bundleExecutableOf) is known.
std::optional<BundleApplication> bundleApplication(pid_t pid, const std::string& bundleExecutable);
// Those of the user's processes in this login session.
std::vector<BundleApplication> bundleApplicationsOfUser(uid_t uid);

}  // namespace platform::host
