/*
 * Lists, adds and deletes a user's login items by reading and writing .desktop files in autostart
 * folders. A listing merges the folders by file name, turns each winning file into an item or
 * drops it, and sorts the result by a stored order number. Adding builds on that listing to number
 * the new entry, then writes it under an unused name. Deleting looks the item up by its place in a
 * fresh listing, and either unlinks the user's file or writes one that masks a system entry.
 * Nothing is cached between calls, so places in the list shift whenever the folders change.
 */
#include "autostart_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "desktop_entry.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/path_string.h"

namespace fs = std::filesystem;

namespace system_events {

namespace {

constexpr std::int16_t fnfErr = -43;
constexpr std::int16_t wrPermErr = -61;
constexpr std::int16_t dskFulErr = -34;
constexpr std::int16_t ioErr = -36;
constexpr std::int16_t errAENoSuchObject = -1728;
// These three keys are written by add and read back by itemOf and orderOf. Entries already on disk
// carry them, so a renamed key would turn those entries into foreign ones or lose their flag or
// order.
constexpr const char* kPathKey = "X-Vantle-Login-Path";
constexpr const char* kHiddenKey = "X-Vantle-Login-Hidden";
constexpr const char* kOrderKey = "X-Vantle-Login-Order";
constexpr std::size_t kMaxEntrySize = 1 << 20;

// Folds errno values into the few results callers know: refused access or a read-only disk, no
// space or quota left, and ioErr for the rest.
std::int16_t errorNumber(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return wrPermErr;
        case ENOSPC:
        case EDQUOT:
            return dskFulErr;
        default:
            return ioErr;
    }
}

// An unset variable and an empty one look the same to callers, which then use their defaults.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit tells a full file from an oversized one: 1048576 bytes are
    // accepted, while a count of 1048577 means too big.
    std::string text(kMaxEntrySize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only badbit counts as an error.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMaxEntrySize) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The *.desktop names in a folder that are files (or links to files).
std::vector<std::string> entryNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) {
        const std::string name = e.path().filename().string();
        std::error_code ignored;
        // ".desktop" has 8 characters, so a longer name is sure to have something before it. Names
        // with a leading dot are skipped.
        if (name.size() > 8 && name.ends_with(".desktop") && name.front() != '.' && e.is_regular_file(ignored))
            names.push_back(name);
    }
    return names;
}

// A program named without a folder is looked up as the session would.
std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::istringstream path(environment("PATH"));
    std::string folder;
    while (std::getline(path, folder, ':')) {
        // An empty PATH part would otherwise turn the candidate into "/program" in the root
        // folder.
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// Turns one entry file into an item, or nothing when it is unreadable, marked deleted or no
// application. A missing Type counts as no application, since an empty optional differs from any
// string.
std::optional<LoginItem> itemOf(const std::string& file, const std::string& name) {
    const auto text = readSmallFile(file);
    if (!text) return std::nullopt;
    const auto entry = parseDesktopEntry(*text);
    if (!entry || entry->value("Hidden") == "true" || entry->value("Type") != "Application") return std::nullopt;
    LoginItem item;
    item.fileName = name;
    item.file = file;
    // A stored path marks the entry as ours and is used as it stands; Exec may name a bundle's
    // inner executable instead of the item that was added.
    if (const auto path = entry->value(kPathKey); path && !path->empty()) {
        item.path = *path;
        item.ours = true;
        item.hidden = entry->value(kHiddenKey) == "true";
        return item;
    }
    const auto exec = entry->value("Exec");
    const auto args = exec ? splitExec(*exec) : std::nullopt;
    // Only the first argument matters, as the item is the program without its options.
    if (!args || args->empty() || args->front().empty()) return std::nullopt;
    item.path = programPath(args->front());
    return item;
}

// Sort key for items: -1 puts foreign entries ahead of ours, and ours without a readable number
// get 0, still before the first number add gives out, 1.
long orderOf(const LoginItem& item) {
    if (!item.ours) return -1;
    const auto text = readSmallFile(item.file);
    const auto entry = text ? parseDesktopEntry(*text) : std::nullopt;
    const auto order = entry ? entry->value(kOrderKey) : std::nullopt;
    return order ? std::strtol(order->c_str(), nullptr, 10) : 0;
}

// Writes `contents` to a fresh file in `folder` and gives it `name`: a new
// name never replaces anything; `replace` puts it over what is there.
std::int16_t writeAtomically(const std::string& folder, const std::string& name, const std::string& contents,
                             bool replace) {
    // The temporary file sits in the target folder because link and rename work only within one
    // file system. Its name lacks the .desktop ending, so entryNames passes over it.
    std::string temp = folder + "/.vantle-login-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errorNumber(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it and the loop cannot
            // spin forever.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable by its owner alone.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    // The contents must reach the disk before the name does, or a crash could leave an empty or
    // partial entry under the final name.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    const std::string target = folder + "/" + name;
    if (error == 0) {
        if (replace) {
            if (::rename(temp.c_str(), target.c_str()) != 0) error = errno;
        } else if (::link(temp.c_str(), target.c_str()) != 0) {
            error = errno;
        }
    }
    ::unlink(temp.c_str());         // gone already after a rename
    if (error == EEXIST) return 1;  // the caller picks another name
    return error == 0 ? std::int16_t{0} : errorNumber(error);
}

std::int16_t makeFolder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return errorNumber(error.value());
    return 0;
}

// What starts the item: a bundle's executable, or the file itself.
std::optional<std::string> executableFor(const std::string& path) {
    // Only absolute paths are accepted, because the session that later starts the entry has its
    // own current folder.
    if (path.empty() || path.front() != '/') return std::nullopt;  // relative to what?
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        const auto bundle = platform::Bundle::bundleWithPath(path);
        const auto exe = bundle ? bundle->executablePath() : std::nullopt;
        if (exe && ::access(exe->c_str(), X_OK) == 0) return exe;
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
    return std::nullopt;
}

}  // namespace

AutostartStore::AutostartStore(std::string userFolder, std::vector<std::string> systemFolders)
    : user_(std::move(userFolder)), system_(std::move(systemFolders)) {}

AutostartStore AutostartStore::fromEnvironment() {
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative value is ignored just like an unset one. The system list is filtered the same
    // way: "/a:b::/c" yields /a/autostart and /c/autostart.
    if (config.empty() || config.front() != '/') config = environment("HOME") + "/.config";
    std::string dirs = environment("XDG_CONFIG_DIRS");
    if (dirs.empty()) dirs = "/etc/xdg";
    std::vector<std::string> system;
    std::istringstream in(dirs);
    std::string folder;
    while (std::getline(in, folder, ':'))
        if (!folder.empty() && folder.front() == '/') system.push_back(folder + "/autostart");
    return AutostartStore(config + "/autostart", std::move(system));
}

std::vector<LoginItem> AutostartStore::items() const {
    // Name -> the entry that counts: the user's, else the first system folder's.
    std::map<std::string, std::string> effective;
    // Goes from the last folder to the first so that earlier folders overwrite later ones: with
    // x.desktop in both /a and /b of "/a:/b", the /a file stays. The user's folder comes last and
    // beats both.
    for (auto folder = system_.rbegin(); folder != system_.rend(); ++folder)
        for (const auto& name : entryNames(*folder)) effective[name] = *folder + "/" + name;
    for (const auto& name : entryNames(user_)) effective[name] = user_ + "/" + name;

    std::vector<std::pair<long, LoginItem>> found;
    for (const auto& [name, file] : effective)
        if (auto item = itemOf(file, name)) {
            const long order = orderOf(*item);
            found.emplace_back(order, std::move(*item));
        }
    // The map delivered the items by file name, and a stable sort keeps that order among equal
    // numbers, such as the foreign entries at -1.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LoginItem> items;
    for (auto& [order, item] : found) items.push_back(std::move(item));
    return items;
}

std::int16_t AutostartStore::add(const std::string& path, bool hidden) const {
    const auto executable = executableFor(path);
    if (!executable) return fnfErr;
    long order = 0;
    // One past the highest number in use puts the item at the end: with 1 and 4 present it gets 5,
    // and gaps are not refilled.
    for (const auto& item : items()) order = std::max(order, orderOf(item));
    ++order;
    if (const std::int16_t err = makeFolder(user_); err != 0) return err;

    const std::string name = platform::stringByDeletingPathExtension(platform::lastPathComponent(path));
    std::string contents = "[Desktop Entry]\nType=Application\n";
    contents += "Name=" + escapeValue(name.empty() ? path : name) + "\n";
    // Two layers, undone in reverse when read: Exec quoting first, then string escapes. The path
    // /opt/a$b is quoted as "/opt/a\$b" and stands in the file as "/opt/a\\$b". TryExec holds a
    // bare path and takes the second layer only.
    contents += "Exec=" + escapeValue(quoteExecArgument(*executable)) + "\n";
    // A session skips the entry, silently, once the program is gone.
    contents += "TryExec=" + escapeValue(*executable) + "\n";
    contents += std::string(kPathKey) + "=" + escapeValue(path) + "\n";
    contents += std::string(kHiddenKey) + "=" + (hidden ? "true" : "false") + "\n";
    contents += std::string(kOrderKey) + "=" + std::to_string(order) + "\n";
    // A name can be taken although its number is not in the listing, for instance by an entry with
    // Hidden=true. Only the file name then moves on; the order key in the contents stays.
    for (long n = order;; ++n) {
        const std::int16_t err =
            writeAtomically(user_, "vantle-login-item-" + std::to_string(n) + ".desktop", contents, false);
        if (err != 1) return err;
    }
}

std::int16_t AutostartStore::remove(std::int32_t elementNumber) const {
    const auto all = items();
    if (elementNumber < 1 || static_cast<std::size_t>(elementNumber) > all.size()) return errAENoSuchObject;
    const LoginItem& item = all[static_cast<std::size_t>(elementNumber - 1)];
    bool systemEntry = false;
    // The check goes by file name even if the item came from the user's folder: unlinking that
    // file would let a system entry of the same name show through again.
    for (const auto& folder : system_) {
        std::error_code error;
        systemEntry = systemEntry || fs::is_regular_file(folder + "/" + item.fileName, error);
    }
    if (!systemEntry) {
        // Only the user's own entry starts it: removing that file deletes it.
        if (::unlink(item.file.c_str()) != 0 && errno != ENOENT) return errorNumber(errno);
        return 0;
    }
    // A system-wide entry is deleted for this user by an override.
    if (const std::int16_t err = makeFolder(user_); err != 0) return err;
    const std::string contents = "[Desktop Entry]\nType=Application\nName=" +
                                 escapeValue(platform::stringByDeletingPathExtension(item.fileName)) +
                                 "\nHidden=true\n";
    // Replacing is intended here, as the user may already have an entry of this name over the
    // system's.
    return writeAtomically(user_, item.fileName, contents, true);
}

}  // namespace system_events
