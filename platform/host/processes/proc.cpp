/*
 * Reads /proc to find one user's processes and what each of them runs, and maps an executable's
 * path to the .app bundle around it. A pid leads through executableOf to bundleExecutableOf, which
 * settles on a path inside a bundle, and from there bundleOfExecutable gives the folder whose Info
 * dictionary supplies name, identifier and signature. No state is kept here between calls, and a
 * process may end between any two of them, so a failed read is an ordinary answer: nothing, false
 * or an empty list.
 */
#include "platform/host/processes/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/path_string.h"
#include "platform/host/processes/login_session.h"
#include "platform/host/processes/process_table.h"

namespace platform::host {

namespace {

// The whole name must be a number, so "self" and "12ab" are refused. Ten digits hold the largest
// 32-bit pid, 2147483647; a larger ten-digit number fails in from_chars. A minus sign does parse,
// hence the check for pid <= 0.
std::optional<pid_t> parsePid(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// An empty leaf gives "/proc/12/", the process's own folder, which is what the existence and owner
// checks look at.
std::string procPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// A missing bundle, a missing Info dictionary and one of another type all end as nothing, so
// callers need a single fallback.
std::optional<std::string> infoString(const BundlePtr& bundle, const char* key) {
    if (!bundle || !bundle->infoDictionary()) return std::nullopt;
    const auto* dict = bundle->infoDictionary()->as<Dictionary>();
    if (!dict) return std::nullopt;
    return stringValue(dict->objectForKey(key));
}

// The process's argv[0] when it is an absolute path; only a path can name a
// bundle's executable.
// Read with bare calls: it is read for nearly every process of a walk.
std::optional<std::string> argumentZero(pid_t pid) {
    std::array<char, 64> name{};
    std::snprintf(name.data(), name.size(), "/proc/%d/cmdline", static_cast<int>(pid));
    const int fd = ::open(name.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    // A kernel thread has an empty command line, so n is 0 for it.
    if (n <= 0 || buffer[0] != '/') return std::nullopt;
    const auto length = static_cast<std::size_t>(n);
    // Arguments are separated by zero bytes: "/a/b", 0, "-x", 0 gives "/a/b".
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', length));
    if (!end) return std::nullopt;  // longer than any path we accept
    return std::string(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace

// An unreadable /proc gives an empty list, the same as a user without processes. Names that are no
// pid are dropped before any stat, and a process that ends during the walk fails fstatat and is
// left out.
std::vector<pid_t> processesOfUser(uid_t uid) {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir) return pids;
    const int proc = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const auto pid = parsePid(entry->d_name);
        struct stat st {};
        // Looked up beside the open folder: no path to build and walk per pid.
        if (pid && fstatat(proc, entry->d_name, &st, 0) == 0 && st.st_uid == uid) pids.push_back(*pid);
    }
    closedir(dir);
    // readdir promises no order, while the process walk and the table lookup search by halving and
    // need ascending pids.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<pid_t> processesInOwnSession(uid_t uid) {
    // Our own identity is worked out once and compared with every pid. Erasing keeps the order, so
    // the result is still ascending.
    const SessionIdentity own = ownSession();
    std::vector<pid_t> pids = processesOfUser(uid);
    std::erase_if(pids, [&own](pid_t pid) { return !inSession(pid, own); });
    return pids;
}

// A zombie keeps its folder in /proc until it is reaped, so it still exists by this test;
// processStart tells the two apart.
bool processExists(pid_t pid) {
    struct stat st {};
    return pid > 0 && stat(procPath(pid, "").c_str(), &st) == 0;
}

std::optional<ProcessStart> processStart(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(name.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 1024> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size() - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    // The command name in parentheses may hold anything, ")" and blanks too:
    // the fields are counted from the last ")".
    const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    // For "7 (a) b) S 1 ..." the last ")" leaves " S 1 ...". The fields after the name hold no
    // parenthesis, so the search from the end cannot go too far.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Field 3 (the state) is the first after the name, field 22 the start time.
    std::string_view state;
    std::string_view start;
    // Each turn skips the blanks, takes one field and cuts it off. A line that runs out before
    // field 22 gives nothing rather than a wrong time.
    for (int field = 3; field <= 22; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        // find gives npos, the largest value, when no blank follows; min then ends the field at
        // the end of the text.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 3) state = rest.substr(0, end);
        if (field == 22) start = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    ProcessStart out;
    const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), out.ticks);
    if (ec != std::errc() || end != start.data() + start.size()) return std::nullopt;
    // Z is a zombie and X a dead process.
    out.ended = state == "Z" || state == "X";
    return out;
}

std::optional<std::string> executableOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Asked for every process of a walk: no path built on the heap.
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/%d/exe", static_cast<int>(pid));
    std::array<char, 4096> buffer;
    const ssize_t n = readlink(link.data(), buffer.data(), buffer.size());
    // readlink cuts a long path without an error and adds no zero byte. A result that fills the
    // buffer may have been cut, so it is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    // The mark appears when the file was removed or replaced while running, as in an upgrade:
    // "/opt/x (deleted)" becomes "/opt/x". The path may therefore name a newer file or none.
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

std::optional<uid_t> ownerOf(pid_t pid) {
    struct stat st {};
    if (pid <= 0 || stat(procPath(pid, "").c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

std::optional<std::string> bundleOfExecutable(const std::string& executable) {
    if (executable.empty() || executable.front() != '/') return std::nullopt;
    // Most processes of a walk run no bundle: turned away before any copy.
    for (const std::string_view part : {"MacOS", "Contents", ".app"}) {
        if (executable.find(part) == std::string::npos) return std::nullopt;
    }
    // Works on the text alone, without touching the disk: "/A/T.app/Contents/MacOS/T" gives in
    // turn "/A/T.app/Contents/MacOS", "/A/T.app/Contents" and "/A/T.app".
    const std::string macOS = stringByDeletingLastPathComponent(executable);
    const std::string contents = stringByDeletingLastPathComponent(macOS);
    const std::string bundle = stringByDeletingLastPathComponent(contents);
    // The search above only rules paths out: "/opt/MacOS.app/Contents/x" passes it and fails here.
    // An executable deeper below MacOS is refused too.
    if (lastPathComponent(macOS) != "MacOS" || lastPathComponent(contents) != "Contents") return std::nullopt;
    if (pathExtension(bundle) != "app" || lastPathComponent(bundle) == ".app") return std::nullopt;
    return bundle;
}

std::optional<BundleApplication> bundleApplication(pid_t pid) {
    if (!inOwnSession(pid)) return std::nullopt;
    const auto exe = executableOf(pid);
    const auto inBundle = exe ? bundleExecutableOf(pid, *exe) : std::nullopt;
    if (!inBundle) return std::nullopt;
    return bundleApplication(pid, *inBundle);
}

std::optional<std::string> resolvedPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // With a null second argument realpath allocates the result, which is ours to free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::string> bundleExecutableOf(pid_t pid, const std::string& executable) {
    // The kernel's path has no links in it already.
    if (bundleOfExecutable(executable)) return executable;
    const auto started = argumentZero(pid);
    if (!started) return std::nullopt;
    const auto bundle = bundleOfExecutable(*started);
    // argv[0] is whatever the starter passed, so it counts only when it leads to the program the
    // kernel names. If that file is gone, resolvedPath gives nothing, which also compares unequal.
    if (!bundle || resolvedPath(*started) != executable) return std::nullopt;
    const auto resolvedBundle = resolvedPath(*bundle);
    if (!resolvedBundle) return std::nullopt;
    // Only the bundle's folder is resolved. With T.app/Contents/MacOS/T linked to /usr/bin/t,
    // resolving the whole path would give /usr/bin/t and lose the bundle.
    return *resolvedBundle + "/Contents/MacOS/" + lastPathComponent(*started);
}

// Does not check the login session: the caller must have done so, as the one-argument form and the
// process table do.
std::optional<BundleApplication> bundleApplication(pid_t pid, const std::string& bundleExecutable) {
    auto path = bundleOfExecutable(bundleExecutable);
    if (!path) return std::nullopt;
    const BundlePtr bundle = Bundle::bundleWithPath(*path);
    BundleApplication app;
    app.pid = pid;
    app.bundlePath = *path;
    // A bundle without a readable Info dictionary still counts as an application: "/A/T.app" is
    // then named "T", with no identifier or signature.
    app.name = infoString(bundle, "CFBundleName").value_or(stringByDeletingPathExtension(lastPathComponent(*path)));
    app.identifier = infoString(bundle, "CFBundleIdentifier");
    app.signature = infoString(bundle, "CFBundleSignature");
    return app;
}

std::vector<BundleApplication> bundleApplicationsOfUser(uid_t uid) {
    std::vector<BundleApplication> apps;
    const auto table = processTableOfUser(uid);  // the loop must not outlive it
    for (const ProcessRecord& record : *table) {
        if (!record.bundleExecutable) continue;
        if (auto app = bundleApplication(record.pid, *record.bundleExecutable)) apps.push_back(std::move(*app));
    }
    return apps;
}

}  // namespace platform::host
