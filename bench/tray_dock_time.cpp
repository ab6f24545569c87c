// Time from exec to a tray icon docked: starts a program and waits until one
// of its windows is reparented into the system tray's panel (an XEmbed tray,
// here tint2 of scripts/desktop-session.sh).
//
//   tray_dock_time [--memory-after=S] -- PROGRAM [ARG...]
//
// Prints "dock_ms=X"; with --memory-after, also the program's resident and
// proportional set sizes S seconds after docking ("rss_kib=R pss_kib=P").
// The program is then ended (SIGTERM, SIGKILL after 3 s) and reaped. Exit
// status 1 when it ends, or nothing docks within 30 s.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDockLimit = std::chrono::seconds(30);

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::string windowClass(xcb_connection_t* x, xcb_window_t window) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr),
        &std::free);
    if (!reply) return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Whether `window` is tint2's panel or lies inside it (the window manager
// frames the panel itself, so the panel need not be a child of the root).
bool isTrayPanel(xcb_connection_t* x, xcb_window_t root, xcb_window_t window) {
    for (int depth = 0; depth < 32 && window != XCB_NONE && window != root; ++depth) {
        if (windowClass(x, window).find("tint2") != std::string::npos) return true;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr), &std::free);
        if (!tree) return false;
        window = tree->parent;
    }
    return false;
}

long kib(const std::string& smaps, std::string_view key) {
    const auto at = smaps.find(std::string("\n") + std::string(key) + ":");
    return at == std::string::npos ? -1 : std::strtol(smaps.c_str() + at + key.size() + 2, nullptr, 10);
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int tenths = 0; tenths < 30; ++tenths) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    double memoryAfter = -1;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view arg(argv[first]);
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg.starts_with("--memory-after=")) memoryAfter = std::strtod(argv[first] + 15, nullptr);
    }
    if (first >= argc) {
        std::fputs("usage: tray_dock_time [--memory-after=S] -- PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fputs("tray_dock_time: no X display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    if (pid < 0) return 1;

    // Windows of the tray's panel, once seen, need no second look.
    std::set<xcb_window_t> panels;
    bool docked = false;
    while (!docked && Clock::now() - start < kDockLimit) {
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (!event) {
            if (xcb_connection_has_error(x) || waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
            const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            if (panels.count(reparent->parent) || isTrayPanel(x, root, reparent->parent)) {
                panels.insert(reparent->parent);
                docked = true;
            }
        }
        std::free(event);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    xcb_disconnect(x);
    if (!docked) {
        std::fputs("tray_dock_time: nothing docked\n", stderr);
        end(pid);
        return 1;
    }
    std::printf("dock_ms=%.2f", ms);
    if (memoryAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(memoryAfter));
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        const std::string smaps = "\n" + std::string(std::istreambuf_iterator<char>(in), {});
        std::printf(" rss_kib=%ld pss_kib=%ld", kib(smaps, "Rss"), kib(smaps, "Pss"));
    }
    std::printf("\n");
    end(pid);
    return 0;
}
