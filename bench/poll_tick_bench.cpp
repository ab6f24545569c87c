// The agent's poll tick once the data source's function is known and the
// scanner reports nothing new: it must not touch the heap. Ticks through the
// agent, with an in-process function and with the real simulated scanner
// plug-in, and through the poll timer on the model's run loop, beside bare
// calls of the same functions.
//
// With --callgrind-ticks=N --callgrind-what=agent|bare the binary runs N
// ticks (or N bare calls of the plug-in's function) between callgrind's
// instrumentation marks instead of benchmarking; see poll_tick_callgrind.sh.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "allocation_counter.h"
#include "bench_world.h"
#include "callgrind_marks.h"
#include "platform/services/code_loader_dl.h"
#include "scanner_state.h"
#include "utility/Vantle_Utility.h"

namespace {

using namespace platform;

long gSteadyCalls = 0;

extern "C" std::int32_t steadyButtonStatus(std::uint32_t* buttonStatus, std::uint32_t* usbLocationID) {
    ++gSteadyCalls;
    *buttonStatus = 0;
    *usbLocationID = 0x1234;
    return 0;
}

// The real plug-in, loaded once for the process; null when it cannot be.
GetZKButtonStatusFunc simulatedScannerFunction() {
    static const GetZKButtonStatusFunc function = [] {
        DynamicCodeLoader loader;
        void* handle = loader.load(VANTLE_SIMULATED_SCANNER);
        return reinterpret_cast<GetZKButtonStatusFunc>(loader.symbol(handle, "GetZKButtonStatus"));
    }();
    return function;
}

// The plug-in reads its state from below XDG_RUNTIME_DIR: a connected
// scanner with no button pressed, for the whole run.
bool writeScannerState(const platform::testing::TempFolder& runtime) {
    if (runtime.path().empty() || setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1) != 0) return false;
    scanner_sim::State connected;
    connected.connectStatus = 0;
    if (!scanner_sim::writeState(connected)) return false;
    std::uint32_t button = 1;
    std::uint32_t usb = 0;
    const GetZKButtonStatusFunc function = simulatedScannerFunction();
    return function && function(&button, &usb) == 0 && button == 0;
}

// An agent started in `world` whose data source exports `function`, or null
// (with the reason in `why`).
std::shared_ptr<VantleCntlr> agentPolling(bench::BenchWorld& world, GetZKButtonStatusFunc function, const char** why) {
    *why = nullptr;
    if (!function)
        *why = "the status function could not be loaded";
    else if (!world.ready())
        *why = "the model world could not be made";
    else if (!world.installDataSource(reinterpret_cast<void*>(function)))
        *why = "the data source could not be installed";
    if (*why) return nullptr;
    auto agent = world.startAgent();
    if (!agent || !agent->mConnectStatusTimer)
        *why = "the agent did not start its poll timer";
    else if (Vantle_Utility::dsBtnFunctionCheck() != function)
        *why = "the agent did not find the status function";
    else if (agent->mConnectErr != 0 || agent->mButtonStatus != 0)
        *why = "the scanner does not report a steady state";
    return *why ? nullptr : agent;
}

// What a tick would leave behind if it did anything.
struct Traces {
    std::size_t events, launches, alerts, loads;
    explicit Traces(model::ModelPlatform& w)
        : events(w.bus().sent.size()),
          launches(w.workspaceModel().launches.size()),
          alerts(w.alerts().shown.size()),
          loads(static_cast<std::size_t>(w.loader().loads)) {}
    bool operator==(const Traces&) const = default;
};

void agentTick(benchmark::State& state, GetZKButtonStatusFunc function) {
    bench::BenchWorld world;
    const char* why = nullptr;
    auto agent = agentPolling(world, function, &why);
    if (!agent) {
        state.SkipWithError(why);
        return;
    }
    Timer& timer = *agent->mConnectStatusTimer;
    agent->checkConnectStatus(timer);
    const Traces before(world.model());

    bench::startCountingAllocations();
    for (auto _ : state) agent->checkConnectStatus(timer);
    const std::size_t allocations = bench::stopCountingAllocations();

    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0)
        state.SkipWithError("an unchanged tick allocated");
    else if (!(Traces(world.model()) == before))
        state.SkipWithError("an unchanged tick did something");
}

// The same tick as the production loop delivers it: the poll timer firing
// on the model's run loop, two virtual seconds at a time.
void runLoopTick(benchmark::State& state) {
    bench::BenchWorld world;
    const char* why = nullptr;
    auto agent = agentPolling(world, &steadyButtonStatus, &why);
    if (!agent) {
        state.SkipWithError(why);
        return;
    }
    world.model().advance(2.0);
    const Traces before(world.model());
    const long callsBefore = gSteadyCalls;

    bench::startCountingAllocations();
    for (auto _ : state) world.model().advance(2.0);
    const std::size_t allocations = bench::stopCountingAllocations();

    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0)
        state.SkipWithError("an unchanged tick allocated");
    else if (gSteadyCalls - callsBefore != static_cast<long>(state.iterations()))
        state.SkipWithError("the poll timer did not fire once per two seconds");
    else if (!(Traces(world.model()) == before))
        state.SkipWithError("an unchanged tick did something");
}

void bareCall(benchmark::State& state, GetZKButtonStatusFunc function) {
    if (!function) {
        state.SkipWithError("the status function could not be loaded");
        return;
    }
    benchmark::DoNotOptimize(function);
    std::uint32_t button = 0;
    std::uint32_t usb = 0;
    bench::startCountingAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(function(&button, &usb));
        benchmark::DoNotOptimize(button);
    }
    const std::size_t allocations = bench::stopCountingAllocations();
    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the bare call allocated");
}

// The callgrind driver: only the N ticks or calls are instrumented.
int callgrindDriver(long ticks, std::string_view what) {
    const GetZKButtonStatusFunc function = simulatedScannerFunction();
    std::size_t allocations = 0;
    if (what == "agent") {
        bench::BenchWorld world;
        const char* why = nullptr;
        auto agent = agentPolling(world, function, &why);
        if (!agent) {
            std::fprintf(stderr, "poll_tick_bench: %s\n", why);
            return 1;
        }
        Timer& timer = *agent->mConnectStatusTimer;
        agent->checkConnectStatus(timer);
        bench::startCountingAllocations();
        CALLGRIND_START_INSTRUMENTATION;
        for (long i = 0; i < ticks; ++i) agent->checkConnectStatus(timer);
        CALLGRIND_STOP_INSTRUMENTATION;
        allocations = bench::stopCountingAllocations();
    } else if (what == "bare") {
        if (!function) {
            std::fputs("poll_tick_bench: the status function could not be loaded\n", stderr);
            return 1;
        }
        std::uint32_t button = 0;
        std::uint32_t usb = 0;
        function(&button, &usb);
        bench::startCountingAllocations();
        CALLGRIND_START_INSTRUMENTATION;
        for (long i = 0; i < ticks; ++i) benchmark::DoNotOptimize(function(&button, &usb));
        CALLGRIND_STOP_INSTRUMENTATION;
        allocations = bench::stopCountingAllocations();
    } else {
        std::fputs("poll_tick_bench: --callgrind-what must be agent or bare\n", stderr);
        return 2;
    }
    std::printf("%s: %ld ticks, %zu allocations\n", what == "agent" ? "agent" : "bare", ticks, allocations);
    return allocations == 0 ? 0 : 1;
}

// A counter that misses allocations would pass every tick.
bool counterSeesAllocations() {
    bench::startCountingAllocations();
    {
        std::vector<int> probe(64);
        benchmark::DoNotOptimize(probe.data());
    }
    return bench::stopCountingAllocations() == 1;
}

// The value of "--name=value" in argv, if given.
std::optional<std::string_view> option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
            return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (!counterSeesAllocations()) {
        std::fputs("poll_tick_bench: the allocation counter is not in place\n", stderr);
        return 1;
    }
    platform::testing::TempFolder runtime;
    if (!writeScannerState(runtime)) {
        std::fputs("poll_tick_bench: the simulated scanner does not answer from its state file\n", stderr);
        return 1;
    }

    if (auto ticksText = option(argc, argv, "--callgrind-ticks")) {
        long ticks = 0;
        const auto [end, error] = std::from_chars(ticksText->data(), ticksText->data() + ticksText->size(), ticks);
        if (error != std::errc() || end != ticksText->data() + ticksText->size() || ticks <= 0) {
            std::fputs("poll_tick_bench: --callgrind-ticks wants a positive number\n", stderr);
            return 2;
        }
        return callgrindDriver(ticks, option(argc, argv, "--callgrind-what").value_or("agent"));
    }

    benchmark::RegisterBenchmark("AgentTick/InProcessFunction", agentTick, &steadyButtonStatus);
    benchmark::RegisterBenchmark("AgentTick/SimulatedScannerPlugIn", agentTick, simulatedScannerFunction());
    benchmark::RegisterBenchmark("RunLoopTick/InProcessFunction", runLoopTick);
    benchmark::RegisterBenchmark("BareCall/InProcessFunction", bareCall, &steadyButtonStatus);
    benchmark::RegisterBenchmark("BareCall/SimulatedScannerPlugIn", bareCall, simulatedScannerFunction());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
