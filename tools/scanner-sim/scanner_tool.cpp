// vantle-scanner: drives the simulated scanner that the data-source plug-in
// reports to the agent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "data_source_folders.h"
#include "platform/command_line/command_line.h"
#include "scanner_state.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataSourceName = "Vantle Simulated Scanner.ds";
// What the installed agent watches: a real scanner, through SANE.
constexpr const char* kInstalledAgentWatches = "Vantle SANE Scanner.ds";

// On standard error with status 2, or asked for with --help.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: vantle-scanner COMMAND\n"
                 "  plug              a scanner is connected and ready (connect status 0)\n"
                 "  unplug            no scanner (connect status -1)\n"
                 "  press N           button N is held down (N > 0)\n"
                 "  release           no button is pressed\n"
                 "  status C          report connect status C (any 32-bit value)\n"
                 "  show              print the current state\n"
                 "  remove            forget the state (as unplugged)\n"
                 "  install [DIR]     install the data-source bundle for the agent\n"
                 "  uninstall [DIR]   remove it again\n"
                 "  stand-in [off]    let the simulated scanner stand in for the SANE scanner that the\n"
                 "                    installed agent watches (a link in your own folder of data sources;\n"
                 "                    restart the agent), or stop that\n"
                 "DIR defaults to the folder the agent looks in.\n"
                 "       vantle-scanner --version | --help\n");
    return asked ? 0 : 2;
}

// Written to a temporary file and renamed, so a reader never sees half a state.
bool saveState(const scanner_sim::State& state) {
    if (scanner_sim::writeState(state)) return true;
    char folder[512];
    // An empty name keeps the messages below from printing an unfilled buffer; perror then prints
    // just the error text.
    if (!scanner_sim::stateFolderPath(folder, sizeof folder)) folder[0] = '\0';
    // EPERM is taken to mean that the folder itself was refused; other errors get the system's own
    // wording.
    if (errno == EPERM)
        std::fprintf(stderr, "vantle-scanner: %s is not a private folder of this user; not using it\n", folder);
    else
        std::perror(folder);
    return false;
}

// Accepts the text only when all of it is one number within low..high, and leaves *out alone
// otherwise. Base 0 lets strtoll go by the prefix, so "0x10" is 16 and "010" is 8.
bool parseInt(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an error left from an earlier
    // call would fail a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    // end == text means there were no digits at all; a leftover such as the x of "12x" is refused
    // too.
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

// Replaces the bundle in `folder` with a fresh copy. The source is checked before anything is
// deleted, so a bundle that cannot be found leaves an earlier installation in place.
int install(const fs::path& folder) {
    const fs::path source = data_source_folders::bundle(kDataSourceName);
    std::error_code ec;
    if (source.empty() || !fs::is_directory(source, ec)) {
        std::fprintf(stderr, "vantle-scanner: the data-source bundle was not found\n");
        return 1;
    }
    fs::create_directories(folder, ec);
    const fs::path target = folder / kDataSourceName;
    // The old bundle has to go first: without an overwrite option fs::copy fails on files that
    // already exist.
    fs::remove_all(target, ec);
    fs::copy(source, target, fs::copy_options::recursive, ec);
    // Each call sets ec anew, so this is the copy's own result; a folder that could not be made
    // shows up here as a failed copy.
    if (ec) {
        std::fprintf(stderr, "vantle-scanner: cannot install into %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("installed %s\n", target.c_str());
    return 0;
}

// Succeeds as well when nothing is installed, because remove_all does not count a missing target
// as an error.
int uninstall(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder / kDataSourceName, ec);
    if (ec) {
        std::fprintf(stderr, "vantle-scanner: %s\n", ec.message().c_str());
        return 1;
    }
    return 0;
}

// The agent reads the user's own folder of data sources before the installed
// one, so a link there under the name it watches stands in for it. Nothing
// under /usr changes: a new installation of the package keeps it.
int standIn(bool on) {
    const fs::path folder = data_source_folders::userFolder();
    if (folder.empty()) return usage();
    const fs::path link = folder / kInstalledAgentWatches;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::exists(status)) {
        // Only a stand-in made here is replaced or removed: never the user's own copy.
        if (!fs::is_symlink(status) || fs::read_symlink(link, ec).filename() != kDataSourceName) {
            std::fprintf(stderr, "vantle-scanner: %s is no stand-in of the simulated scanner; left as it is\n",
                         link.c_str());
            return 1;
        }
        // Needed when turning on as well: create_directory_symlink fails on a name that exists,
        // and the new link may have to point elsewhere.
        if (!fs::remove(link, ec)) {
            std::fprintf(stderr, "vantle-scanner: cannot remove %s: %s\n", link.c_str(), ec.message().c_str());
            return 1;
        }
    }
    // With no link in place there was nothing to undo, and "off" still succeeds.
    if (!on) {
        std::printf("the agent watches %s again (restart it)\n", kInstalledAgentWatches);
        return 0;
    }
    const fs::path target = data_source_folders::bundle(kDataSourceName);
    if (target.empty() || !fs::is_directory(target, ec)) {
        std::fprintf(stderr, "vantle-scanner: the data-source bundle was not found\n");
        return 1;
    }
    fs::create_directories(folder, ec);
    fs::create_directory_symlink(target, link, ec);
    if (ec) {
        std::fprintf(stderr, "vantle-scanner: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("the simulated scanner stands in for %s (%s); restart the agent\n", kInstalledAgentWatches,
                link.c_str());
    return 0;
}

}  // namespace

// Commands that edit no status are handled first and return. The rest change one State in memory
// and share the save at the end, so a wrong argument count or a number out of range ends in usage
// with nothing written.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (platform::command_line::asksHelp(argc, argv)) return usage(true);
    if (platform::command_line::asksVersion(argc, argv)) return platform::command_line::printVersion("vantle-scanner");
    scanner_sim::State state;
    // The later commands edit what was saved before: press keeps the connect status, and plug
    // keeps a button that is held.
    const bool known = scanner_sim::readState(&state);

    if (command == "stand-in" && (argc == 2 || (argc == 3 && std::string_view(argv[2]) == "off")))
        return standIn(argc == 2);
    if (command == "show" && argc == 2) {
        if (!known)
            std::printf("no scanner\n");
        else
            std::printf("connect %d button %u\n", state.connectStatus, state.buttonStatus);
        return 0;
    }
    if ((command == "install" || command == "uninstall") && argc <= 3) {
        const fs::path folder = argc > 2 ? fs::path(argv[2]) : data_source_folders::userFolder();
        // Empty when there is no user folder or DIR is an empty argument; going on would act
        // relative to the current folder.
        if (folder.empty()) return usage();
        return command == "install" ? install(folder) : uninstall(folder);
    }
    if (command == "remove" && argc == 2) {
        return scanner_sim::removeState() ? 0 : 1;
    }
    // Without a saved state the edits start from unplugged with no button, so a first "press 3"
    // saves connect -1 and button 3: pressing does not plug the scanner in.
    if (!known) state = scanner_sim::State{};

    long long value = 0;
    if (command == "plug" && argc == 2) {
        state.connectStatus = 0;
    } else if (command == "unplug" && argc == 2) {
        state.connectStatus = -1;
        // Otherwise the next plug would bring the old press back.
        state.buttonStatus = 0;
    } else if (command == "press" && argc == 3 && parseInt(argv[2], 1, UINT32_MAX, &value)) {
        // The condition limits the value to 1..UINT32_MAX, so the cast loses nothing; "press 0"
        // goes to usage, as 0 means released.
        state.buttonStatus = static_cast<std::uint32_t>(value);
    } else if (command == "release" && argc == 2) {
        state.buttonStatus = 0;
    } else if (command == "status" && argc == 3 && parseInt(argv[2], INT32_MIN, INT32_MAX, &value)) {
        state.connectStatus = static_cast<std::int32_t>(value);
    } else {
        return usage();
    }
    return saveState(state) ? 0 : 1;
}
