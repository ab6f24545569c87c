// The single-instance guard (`isAppLaunched`) on the host backend, with a
// farm of real sleeping processes beside it: 100, 300 and 1,000 of them.
// Run it in a PID namespace of its own so the farm is the whole table:
//   unshare -pf --mount-proc scripts/desktop-session.sh -- build/bench/instance_guard_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/services/backends.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

namespace {

using namespace platform;

constexpr int kMaxFarm = 1000;

// Children that sleep until killed; they also die with this process.
class ProcessFarm {
public:
    explicit ProcessFarm(int count) {
        for (int i = 0; i < count && i < kMaxFarm; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) ::pause();
            }
            if (pid < 0) break;
            pids_.push_back(pid);
        }
    }
    ~ProcessFarm() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    ProcessFarm(const ProcessFarm&) = delete;
    ProcessFarm& operator=(const ProcessFarm&) = delete;
    [[nodiscard]] int size() const { return static_cast<int>(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};

int processesInWalk() {
    int count = 0;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) ++count;
    return count;
}

void InstanceGuard(benchmark::State& state) {
    const ProcessFarm farm(static_cast<int>(state.range(0)));
    if (farm.size() != state.range(0)) return state.SkipWithError("could not start the process farm");
    const int walked = processesInWalk();
    for (auto _ : state) {
        const std::uint8_t launched = Vantle_Utility::isAppLaunched();
        benchmark::DoNotOptimize(launched);
        if (launched != 0) return state.SkipWithError("another copy counted: the walk stopped early");
    }
    state.counters["processes"] = walked;
    state.SetComplexityN(walked);
}
BENCHMARK(InstanceGuard)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto host = makeHostPlatform(argc, argv);
    install(host.get());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    install(nullptr);
    return 0;
}
