// vantle-buttons: what the SANE data source sees. --list shows every local
// SANE device and which of its options are read as buttons (and why the
// others are not); --watch shows each change the agent would receive;
// install puts the data source where the agent looks and names it in the
// agent's information dictionary.
#include <sane/sane.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent_info.h"
#include "button_options.h"
#include "button_source.h"
#include "connect_status.h"
#include "data_source_folders.h"
#include "platform/command_line/command_line.h"
#include "sane_device.h"
#include "source_config.h"
#include "usb_location.h"

namespace fs = std::filesystem;

namespace {

// Serves as the bundle's folder name, the base of the hidden .new and .old names in install, and
// the name written into the agent's Info.plist, so uninstall finds only what was installed under
// this same name.
constexpr const char* kDataSourceName = "Vantle SANE Scanner.ds";
constexpr const char* kSysfsUsbDevices = "/sys/bus/usb/devices";

// On standard error with status 2, or asked for with --help.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: vantle-buttons COMMAND\n"
                 "  --list                 every local SANE device and its options: which are read as\n"
                 "                         buttons (with the number each reports) and why the others are not\n"
                 "  --watch [--interval MS] [--count N]\n"
                 "                         each change of connect status and button status, as the agent\n"
                 "                         receives them (read every MS milliseconds, default 2000)\n"
                 "  install AGENT_APP [DIR]  install the data source into DIR (default: the folder the agent\n"
                 "                         looks in) and name it in AGENT_APP's Contents/Info.plist\n"
                 "  uninstall [DIR]        remove the installed data source\n"
                 "  --version, --help\n"
                 "Settings: %s\n",
                 sane_source::configPath().c_str());
    return asked ? 0 : 2;
}

const char* typeName(SANE_Value_Type type) {
    switch (type) {
        case SANE_TYPE_BOOL:
            return "bool";
        case SANE_TYPE_INT:
            return "int";
        case SANE_TYPE_FIXED:
            return "fixed";
        case SANE_TYPE_STRING:
            return "string";
        case SANE_TYPE_BUTTON:
            return "button";
        case SANE_TYPE_GROUP:
            return "group";
        default:
            return "unknown type";
    }
}

// What a press would report, for an option that is not pressed now. A STRING option is told apart
// first, as its number depends on the value and not on the option's name; "button-3" falls through
// to buttonNumber and gives 103.
std::string pressReport(const SANE_Option_Descriptor& d) {
    const std::string_view name = d.name ? d.name : "";
    if (d.type == SANE_TYPE_STRING) return "the number of the button its value names";
    if (name == "function") return "200 + its value";
    return std::to_string(sane_source::buttonNumber(name));
}

// The data source's settings, as the agent reads them; what it skips is told here.
sane_source::SourceConfig readSettings() {
    const std::string path = sane_source::configPath();
    std::vector<std::string> problems;
    sane_source::SourceConfig config = sane_source::readConfig(path, &problems);
    // Goes to standard error, so the listing on standard output stays free of it.
    for (const std::string& problem : problems)
        std::fprintf(stderr, "vantle-buttons: %s %s\n", path.c_str(), problem.c_str());
    return config;
}

// Runs `work` on a thread of its own and waits for it at most `limit`: a
// SANE backend may never return. On time-out the thread is left running
// (the process ends without waiting for it) and false comes back.
struct Outcome {
    // Guards done and lines, which the waiting thread may read while the work is still adding to
    // them.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::string> lines;  // what the work printed so far
};

// The thread holds its own share of the outcome and owns the work, so both outlive a caller that
// stopped waiting. After false the work may still be writing: whatever it captured must be held by
// value or shared pointer, and the caller may touch outcome only under its lock.
bool within(std::chrono::seconds limit, const std::shared_ptr<Outcome>& outcome, std::function<void(Outcome&)> work) {
    std::thread([outcome, work = std::move(work)] {
        // Called without the lock, since say takes it from inside the work and a std::mutex locked
        // twice by one thread would deadlock.
        work(*outcome);
        const std::lock_guard hold(outcome->lock);
        outcome->done = true;
        outcome->changed.notify_all();
    }).detach();
    std::unique_lock hold(outcome->lock);
    // The predicate covers a thread that finished before the wait began as well as spurious
    // wake-ups; on time-out its last value is returned.
    return outcome->changed.wait_for(hold, limit, [&] { return outcome->done; });
}

void say(Outcome& outcome, std::string line) {
    const std::lock_guard hold(outcome.lock);
    outcome.lines.push_back(std::move(line));
}

// The values pass through C varargs: numbers and C strings only, so a std::string needs c_str().
// Text beyond 511 characters is cut off, not overrun.
std::string format(const char* pattern, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// Counted afresh for each device, so three hung ones add 15 s to a listing. It equals
// ButtonSource::kNotAnsweringAfter, after which the data source itself reports a device as not
// answering.
constexpr auto kDeviceTimeLimit = std::chrono::seconds(5);
constexpr auto kLookTimeLimit = std::chrono::seconds(20);

// Works in three steps: start SANE and collect the names, open each device under its own time
// limit while recording a Probe, then let chooseDevice decide from those records without opening
// anything again. A hung device does not make the listing fail; a hung or failed start returns 1.
int list() {
    // Line by line, so what was said stands even where a backend hangs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const sane_source::SourceConfig config = readSettings();
    std::printf("starting SANE and looking for local devices\n");
    auto looked = std::make_shared<Outcome>();
    auto devices = std::make_shared<std::vector<std::string>>();
    const bool answered = within(kLookTimeLimit, looked, [devices](Outcome& outcome) {
        SANE_Int version = 0;
        // A line in this outcome is the sign of failure, tested once the work is done; nothing
        // else is said here.
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return say(outcome, "SANE could not be started");
        *devices = sane_source::localDevices();
    });
    // The thread may still be filling devices, so the list is not looked at and the process ends
    // here.
    if (!answered) {
        std::printf("SANE did not answer within %lld s: a backend hangs; unplug the scanners one by one to find it\n",
                    static_cast<long long>(kLookTimeLimit.count()));
        // _Exit does not flush stdio buffers.
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Read without the lock: within saw done set, and the thread adds nothing after that.
    if (!looked->lines.empty()) {
        std::fprintf(stderr, "vantle-buttons: %s\n", looked->lines.front().c_str());
        return 1;
    }
    if (devices->empty()) std::printf("no local SANE devices\n");
    // Each listed device gets its entry in the loop below, whether it answered or hung, before
    // chooseDevice asks for it.
    std::map<std::string, sane_source::Probe> probes;
    bool hung = false;
    // Only a view of config.extraButtons. It stays valid for a hung thread too, because list then
    // ends the process instead of returning and destroying config.
    const std::span<const std::string> extra = config.extraButtons;
    for (const std::string& name : *devices) {
        std::printf("%s  usb location 0x%08x: opening it\n", name.c_str(),
                    sane_source::usbLocationId(name, kSysfsUsbDevices));
        // New for each device, so a thread still stuck on an earlier one cannot mix its lines or
        // its probe into this one's.
        auto outcome = std::make_shared<Outcome>();
        auto probe = std::make_shared<sane_source::Probe>();
        // Name and probe are captured by value, as the thread may outlast this turn of the loop;
        // the inner lambda's references reach those copies, not the loop's variables.
        const bool done = within(kDeviceTimeLimit, outcome, [name, extra, probe](Outcome& out) {
            probe->status = sane_source::visitOptions(
                name, extra,
                [&](int index, const SANE_Option_Descriptor& d, bool button, const char* reason, bool read,
                    std::uint32_t pressed, const std::string& value) {
                    const char* optionName = d.name ? d.name : "";
                    if (d.type == SANE_TYPE_GROUP) return;
                    // One button is enough, and it counts even where its value cannot be read now.
                    probe->hasButtons |= button;
                    // The order matters: reason is filled only for options that are not buttons,
                    // and pressed is looked at only once the value was read. Where it was not,
                    // value is printed as the cause.
                    if (!button)
                        say(out, format("  ignored %3d %-20s %-6s %s", index, optionName, typeName(d.type), reason));
                    else if (!read)
                        say(out, format("  button  %3d %-20s %-6s cannot be read now: %s", index, optionName,
                                        typeName(d.type), value.c_str()));
                    else if (pressed)
                        say(out, format("  button  %3d %-20s %-6s = %-8s pressed: button status %u", index, optionName,
                                        typeName(d.type), value.c_str(), pressed));
                    else
                        say(out, format("  button  %3d %-20s %-6s = %-8s not pressed; a press reports %s", index,
                                        optionName, typeName(d.type), value.c_str(), pressReport(d).c_str()));
                });
        });
        // Needed on time-out, when the thread may be adding a line at this moment; what it said
        // before hanging is still printed.
        const std::lock_guard hold(outcome->lock);
        for (const std::string& line : outcome->lines) std::printf("%s\n", line.c_str());
        outcome->lines.clear();
        if (!done) {
            hung = true;
            // Set from constants, not from *probe, which the stuck thread may still write.
            probes[name] = {sane_source::kNotAnswering, false};
            std::printf("  its SANE backend did not answer within %lld s: left out (connect status %d, %s)\n",
                        static_cast<long long>(kDeviceTimeLimit.count()), sane_source::kNotAnswering,
                        sane_source::describeStatus(sane_source::kNotAnswering));
            continue;
        }
        probes[name] = *probe;
        if (probe->status != sane_source::kReady)
            std::printf("  cannot be opened: connect status %d, %s\n", probe->status,
                        sane_source::describeStatus(probe->status));
        else if (!probe->hasButtons)
            std::printf("  no button options\n");
    }
    // The data source's own choice, from what was found above.
    const sane_source::Choice chosen =
        sane_source::chooseDevice(*devices, config.device, [&](const std::string& name) { return probes[name]; });
    if (!config.device.empty() && chosen.device.empty())
        std::printf("the device named in %s (%s) is not there\n", sane_source::configPath().c_str(),
                    config.device.c_str());
    else if (chosen.device.empty())
        std::printf("the data source watches: (none)\n");
    else if (!chosen.hasButtons)
        std::printf("the data source watches: %s, for want of another, and keeps looking for a scanner with buttons\n",
                    chosen.device.c_str());
    else
        std::printf("the data source watches: %s\n", chosen.device.c_str());
    std::fflush(stdout);
    // A thread still inside a hung backend: end without SANE's clean-up.
    if (hung) std::_Exit(0);
    sane_exit();
    return 0;
}

// Takes the whole text or nothing: "2000" passes, "2000ms" fails because end stops at the m, and
// an empty text fails because end never moves. On failure *out keeps its value, so the defaults in
// watch survive.
bool parseCount(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would refuse
    // a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

int watch(int argc, char** argv) {
    // A count of -1 means without end; it cannot be typed, as parseCount accepts 1 and up.
    long intervalMs = 2000, count = -1;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return usage();
        // A value out of range falls through to usage: "--interval 5" is below 10, and the next
        // test does not match its name.
        if (option == "--interval" && parseCount(argv[i + 1], 10, 60000, &intervalMs)) continue;
        if (option == "--count" && parseCount(argv[i + 1], 1, 1000000, &count)) continue;
        return usage();
    }
    // The same source the agent loads, read the way the agent reads it.
    auto* source = new sane_source::ButtonSource(readSettings(), kSysfsUsbDevices);
    // The source is never deleted, since the detached worker goes on using it until the process
    // ends.
    source->start();
    bool first = true;
    std::int32_t lastStatus = 0;
    std::uint32_t lastButton = 0;
    // Counts calls to status, not printed lines: --count 3 asks three times, sleeps twice and may
    // print once.
    for (long read = 0; count < 0 || read < count; ++read) {
        if (read) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        std::uint32_t button = 0, location = 0;
        // The call also records what was handed on, which the worker gives to its PressTracker
        // with the next read, so it counts as the agent having received the press.
        const std::int32_t status = source->status(&button, &location);
        // The first answer is printed whatever it is, even if it equals the zeros the variables
        // start with. A change of location alone prints nothing.
        if (first || status != lastStatus || button != lastButton) {
            std::printf("connect %d (%s) button %u usb location 0x%08x\n", status, sane_source::describeStatus(status),
                        button, location);
            std::fflush(stdout);
        }
        first = false;
        lastStatus = status;
        lastButton = button;
    }
    return 0;
}

// All or nothing: the new copy is made beside the installed one and swapped
// in; if the agent's Info.plist cannot name it, what was there comes back.
int install(const fs::path& agent, const fs::path& folder) {
    std::error_code ec;
    const fs::path source = data_source_folders::bundle(kDataSourceName);
    if (source.empty() || !fs::is_directory(source, ec)) {
        std::fprintf(stderr, "vantle-buttons: the data-source bundle was not found\n");
        return 1;
    }
    // Checked before anything in the folder is touched.
    if (!fs::is_regular_file(agent / "Contents/Info.plist", ec)) {
        std::fprintf(stderr, "vantle-buttons: %s is not the agent's bundle (no Contents/Info.plist)\n", agent.c_str());
        return 1;
    }
    const fs::path target = folder / kDataSourceName;
    // Both hidden names lie in the target's own folder, so each rename stays on one file system,
    // where a directory can be moved in one step.
    const fs::path incoming = folder / (std::string(".") + kDataSourceName + ".new");
    const fs::path earlier = folder / (std::string(".") + kDataSourceName + ".old");
    // A failure here shows up as a failed copy below, which is reported.
    fs::create_directories(folder, ec);
    fs::remove_all(incoming, ec);  // a partial copy of an interrupted install: the bundle is the original
    // A backup left by an interrupted install is the only copy when nothing
    // is installed beside it: it goes back in place, never away.
    std::error_code absentEarlier;
    // symlink_status does not follow links, so a dangling link also counts as being there.
    if (fs::exists(fs::symlink_status(earlier, absentEarlier))) {
        std::error_code absentTarget;
        if (!fs::exists(fs::symlink_status(target, absentTarget))) {
            fs::rename(earlier, target, ec);
            if (ec) {
                std::fprintf(stderr, "vantle-buttons: cannot put back %s, left by an interrupted install: %s\n",
                             earlier.c_str(), ec.message().c_str());
                return 1;
            }
            std::printf("put back %s, left by an interrupted install\n", target.c_str());
        } else {
            fs::remove_all(earlier, ec);  // a copy of what was replaced: the installed one stands
        }
    }
    // Errors of the tidying above do not count; from here on the first failure skips the remaining
    // steps.
    ec.clear();
    fs::copy(source, incoming, fs::copy_options::recursive, ec);
    std::error_code absent;  // set when there is no earlier installation
    const bool hadEarlier = fs::exists(fs::symlink_status(target, absent));
    // Between the two renames nothing is installed under the target's name; if the process ends
    // there, the next install finds the .old copy alone and puts it back.
    if (!ec && hadEarlier) fs::rename(target, earlier, ec);
    if (!ec) fs::rename(incoming, target, ec);
    if (ec) {
        std::fprintf(stderr, "vantle-buttons: cannot install into %s: %s\n", folder.c_str(), ec.message().c_str());
        std::error_code ignored;
        fs::remove_all(incoming, ignored);
        // Only where the target is gone: after a failed copy the earlier installation was never
        // moved and stays.
        if (hadEarlier && !fs::exists(fs::symlink_status(target, ignored))) fs::rename(earlier, target, ignored);
        return 1;
    }
    std::string error;
    if (!sane_source::nameDataSource(agent.string(), kDataSourceName, &error)) {
        std::fprintf(stderr, "vantle-buttons: %s\n", error.c_str());
        // The new copy goes first, as a rename cannot replace a directory that is not empty.
        fs::remove_all(target, ec);
        if (hadEarlier) fs::rename(earlier, target, ec);
        return 1;
    }
    // The backup is given up only now that Info.plist names the data source; until here each
    // failure could still return to it.
    fs::remove_all(earlier, ec);
    std::printf("installed %s\nthe agent %s now reads its buttons (restart it if it runs)\n", target.c_str(),
                agent.c_str());
    return 0;
}

int uninstall(const fs::path& folder) {
    std::error_code ec;
    // A bundle that is not there is no error for remove_all, so a second uninstall also returns 0.
    fs::remove_all(folder / kDataSourceName, ec);
    if (ec) {
        std::fprintf(stderr, "vantle-buttons: %s\n", ec.message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Help and version come before the commands; a command with the wrong number of arguments matches
// no branch and ends in usage with status 2.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (platform::command_line::asksHelp(argc, argv)) return usage(true);
    if (platform::command_line::asksVersion(argc, argv)) return platform::command_line::printVersion("vantle-buttons");
    const std::string_view command = argv[1];
    if (command == "--list" && argc == 2) return list();
    // No count is checked here, as watch goes through its own option pairs from argv[2].
    if (command == "--watch") return watch(argc, argv);
    if (command == "install" && (argc == 3 || argc == 4)) {
        const fs::path folder = argc == 4 ? fs::path(argv[3]) : data_source_folders::userFolder();
        // Without a folder the paths built from it would be relative to the current directory.
        if (folder.empty()) return usage();
        return install(argv[2], folder);
    }
    if (command == "uninstall" && argc <= 3) {
        const fs::path folder = argc == 3 ? fs::path(argv[2]) : data_source_folders::userFolder();
        if (folder.empty()) return usage();
        return uninstall(folder);
    }
    return usage();
}
