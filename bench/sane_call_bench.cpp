// The exported status function of the SANE scanner's data source beside the
// simulated scanner's: time and heap allocations per call (none allowed).
// The SANE source reads one device of the SANE test backend every 2 s (its
// longest interval); the calls are measured right after one of its reads
// has ended (its reads are not the call's); run it with the test backend's
// SANE_CONFIG_DIR and LD_LIBRARY_PATH (run-all.sh does).
//
// With --callgrind-calls=N --callgrind-what=sane|simulated the binary makes N
// calls between callgrind's instrumentation marks instead of benchmarking.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "allocation_counter.h"
#include "callgrind_marks.h"
#include "private_sane_configuration.h"

namespace {

using StatusFunction = std::int32_t (*)(std::uint32_t*, std::uint32_t*);

StatusFunction load(const char* executable) {
    void* library = dlopen(executable, RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<StatusFunction>(dlsym(library, "GetZKButtonStatus")) : nullptr;
}

// The SANE source's settings and the test backend's state, in a folder of
// the process's own; then the source must have read the device.
std::string gFolder;

bool prepareSaneSource() {
    char folder[] = "/tmp/sane-call-bench-XXXXXX";
    if (!mkdtemp(folder)) return false;
    gFolder = folder;
    const std::string& root = gFolder;
    std::filesystem::create_directories(root + "/vantle");
    std::ofstream(root + "/vantle/sane-buttons.conf") << "interval = 2000\n";
    std::ofstream(root + "/state") << "device dev1\noption dev1 scan bool 0\n";
    // The simulated scanner plugged in, no button, as the SANE one reads.
    std::filesystem::create_directories(root + "/vantle-scanner");
    std::ofstream(root + "/vantle-scanner/state") << "0 0\n";
    return setenv("XDG_CONFIG_HOME", root.c_str(), 1) == 0 && setenv("XDG_RUNTIME_DIR", root.c_str(), 1) == 0 &&
           setenv("VANTLE_SANE_TEST_STATE", (root + "/state").c_str(), 1) == 0;
}

bool waitUntilReady(StatusFunction function) {
    std::uint32_t button = 0, location = 0;
    for (int i = 0; i < 500; ++i) {
        if (function(&button, &location) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the SANE source's worker has closed the device after a read
// (the test backend opens the device's lock file for each open): the next
// read is 2 s away, far more than the calls measured take.
void afterAWorkerRead(std::string_view what) {
    if (what != "sane") return;
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return;
    if (inotify_add_watch(watch, gFolder.c_str(), IN_CLOSE) >= 0) {
        alignas(inotify_event) char buffer[4096];
        pollfd ready{watch, POLLIN, 0};
        for (bool closed = false; !closed && poll(&ready, 1, 5000) > 0;) {
            const ssize_t got = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                closed |= event->len && std::string_view(event->name) == "state.dev1.lock";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    close(watch);
}

StatusFunction source(std::string_view what) {
    static const StatusFunction sane = [] {
        const StatusFunction function = prepareSaneSource() ? load(VANTLE_SANE_SCANNER) : nullptr;
        return function && waitUntilReady(function) ? function : nullptr;
    }();
    // After the SANE source: its folder is the simulated scanner's runtime folder.
    static const StatusFunction simulated = load(VANTLE_SIMULATED_SCANNER);
    return what == "sane" ? sane : simulated;
}

void call(benchmark::State& state, std::string_view what) {
    const StatusFunction function = source(what);
    if (!function) {
        state.SkipWithError("the data source could not be loaded, or its device never read ready");
        return;
    }
    std::uint32_t button = 0, location = 0;
    function(&button, &location);
    afterAWorkerRead(what);
    bench::startCountingAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(function(&button, &location));
    const std::size_t allocations = bench::stopCountingAllocations();
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the call allocated");
}

void SaneSourceCall(benchmark::State& state) {
    call(state, "sane");
}
void SimulatedSourceCall(benchmark::State& state) {
    call(state, "simulated");
}
BENCHMARK(SaneSourceCall);
BENCHMARK(SimulatedSourceCall);

int callgrindDriver(long calls, std::string_view what) {
    const StatusFunction function = source(what);
    if (!function) {
        std::fprintf(stderr, "sane_call_bench: the %.*s data source could not be loaded\n",
                     static_cast<int>(what.size()), what.data());
        return 1;
    }
    std::uint32_t button = 0, location = 0;
    function(&button, &location);
    afterAWorkerRead(what);
    bench::startCountingAllocations();
    CALLGRIND_START_INSTRUMENTATION;
    for (long i = 0; i < calls; ++i) benchmark::DoNotOptimize(function(&button, &location));
    CALLGRIND_STOP_INSTRUMENTATION;
    const std::size_t allocations = bench::stopCountingAllocations();
    std::printf("%.*s: %ld calls, %zu allocations\n", static_cast<int>(what.size()), what.data(), calls, allocations);
    return allocations == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!sane_test::privateSaneConfiguration()) {
        std::fprintf(stderr, "sane_call_bench: SANE_CONFIG_DIR must list only the test backend\n");
        return 2;
    }
    long calls = 0;
    std::string_view what = "sane";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.rfind("--callgrind-calls=", 0) == 0) {
            const std::string_view value = arg.substr(18);
            std::from_chars(value.data(), value.data() + value.size(), calls);
        } else if (arg.rfind("--callgrind-what=", 0) == 0) {
            what = arg.substr(17);
        }
    }
    int status = 0;
    if (calls > 0) {
        status = callgrindDriver(calls, what);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ignored;
    if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ignored);
    return status;
}
