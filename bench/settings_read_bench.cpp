// One read of the companion's settings as the agent does it at start-up and
// on each menu opening without a rebuild (checkAppDataPlist(false): find the
// file, read the property list, decode the archive, apply the four flags),
// for job lists of 4, 20 and 200 entries; and the same read in its parts.
// Each reports the heap allocations it makes per read.
//
// With --write-settings-to=DIR the binary writes the three files it reads
// (jobs-4.plist, jobs-20.plist, jobs-200.plist) into DIR and exits; see
// settings_read_compare.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "allocation_counter.h"
#include "bench_world.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/formats/property_list.h"
#include "settings_store.h"
#include "utility/Vantle_Utility.h"

namespace {

using namespace platform;

constexpr std::int64_t kJobCounts[] = {4, 20, 200};

// Flags unlike the agent's defaults, so applying them shows.
companion::Settings settingsWithJobs(std::int64_t count) {
    companion::Settings s;
    s.modal = true;
    s.appState = 306;
    s.startOnConnect = true;
    s.showInLogin = false;
    for (std::int64_t i = 0; i < count; ++i) {
        companion::Job job;
        job.title = "Scan job " + std::to_string(i + 1);
        job.number = static_cast<std::int32_t>(i);
        job.buttonState = static_cast<std::int32_t>(i % 8) - 1;
        job.functionType = static_cast<std::int32_t>(i % 3);
        if (i % 2 == 1)
            job.iconPath = "/Applications/Vantle Scan.app/Contents/Resources/job" + std::to_string(i) + ".icns";
        s.jobs.push_back(std::move(job));
    }
    return s;
}

bool flagsApplied(const VantleCntlr& agent) {
    return agent.mModalFlag == 1 && agent.mAppState == 306 && agent.mStartingAppPlugInScn == 1 &&
           agent.mShowIcnLogInPC == 0;
}

void clearFlags(VantleCntlr& agent) {
    agent.mModalFlag = 0;
    agent.mAppState = 0;
    agent.mStartingAppPlugInScn = 0;
    agent.mShowIcnLogInPC = 1;
}

// A world whose companion has written settings with `jobs` entries, and an
// agent started in it; null agent (with the reason in `why`) on failure.
std::shared_ptr<VantleCntlr> agentWithSettings(bench::BenchWorld& world, std::int64_t jobs, std::string* why) {
    if (!world.ready()) {
        *why = "the model world could not be made";
        return nullptr;
    }
    if (!companion::saveSettings(world.settingsFile(), settingsWithJobs(jobs), why)) return nullptr;
    auto agent = world.startAgent();
    if (!agent)
        *why = "the agent did not start";
    else if (const auto path = Vantle_Utility::getPlistPath(); !path || hostPath(*path) != world.settingsFile())
        *why = "the agent looks for its settings elsewhere";
    return why->empty() ? agent : nullptr;
}

void fullRead(benchmark::State& state) {
    bench::BenchWorld world;
    std::string why;
    auto agent = agentWithSettings(world, state.range(0), &why);
    if (!agent) {
        state.SkipWithError(why.c_str());
        return;
    }
    clearFlags(*agent);
    bench::startCountingAllocations();
    for (auto _ : state) agent->checkAppDataPlist(false);
    const std::size_t allocations = bench::stopCountingAllocations();
    if (!flagsApplied(*agent)) state.SkipWithError("the flags were not applied");
    state.counters["allocs_per_read"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// The read's steps alone, to see where its time goes.
enum class Step { FindPath, ReadPropertyList, DecodeArchive };

void oneStep(benchmark::State& state, Step step) {
    bench::BenchWorld world;
    std::string why;
    auto agent = agentWithSettings(world, state.range(0), &why);
    const auto path = Vantle_Utility::getPlistPath();
    const auto file = path ? dictionaryWithContentsOfFile(*path) : nullptr;
    const auto archived = file ? file->as<Dictionary>()->objectForKey("ZK_AppSetting") : nullptr;
    if (!agent || !archived || !Vantle_Utility::decodeDataToDict(archived)) {
        state.SkipWithError(why.empty() ? "the settings file does not read back" : why.c_str());
        return;
    }
    bench::startCountingAllocations();
    for (auto _ : state) {
        switch (step) {
            case Step::FindPath:
                benchmark::DoNotOptimize(Vantle_Utility::getPlistPath());
                break;
            case Step::ReadPropertyList:
                benchmark::DoNotOptimize(dictionaryWithContentsOfFile(*path));
                break;
            case Step::DecodeArchive:
                benchmark::DoNotOptimize(Vantle_Utility::decodeDataToDict(archived));
                break;
        }
    }
    state.counters["allocs_per_read"] =
        benchmark::Counter(static_cast<double>(bench::stopCountingAllocations()), benchmark::Counter::kAvgIterations);
}

// Writes the files the benchmark reads, for other tools to read.
int writeSettingsTo(std::string_view folder) {
    for (const std::int64_t jobs : kJobCounts) {
        const std::string path = std::string(folder) + "/jobs-" + std::to_string(jobs) + ".plist";
        std::string error;
        if (!companion::saveSettings(path, settingsWithJobs(jobs), &error)) {
            std::fprintf(stderr, "settings_read_bench: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kWriteOption = "--write-settings-to=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with(kWriteOption) && arg.size() > kWriteOption.size())
            return writeSettingsTo(arg.substr(kWriteOption.size()));
    }

    auto sizes = [](benchmark::internal::Benchmark* b) {
        for (const std::int64_t jobs : kJobCounts) b->Arg(jobs);
    };
    benchmark::RegisterBenchmark("SettingsRead/Full", fullRead)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/FindPath", oneStep, Step::FindPath)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/ReadPropertyList", oneStep, Step::ReadPropertyList)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/DecodeArchive", oneStep, Step::DecodeArchive)->Apply(sizes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
