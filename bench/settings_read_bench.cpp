// One read of the companion's settings as the agent does it at start-up and
// on each menu opening without a rebuild (checkAppDataPlist(false): find the
// file, read the property list, decode the archive, apply the four flags),
// for job lists of 4, 20 and 200 entries, from the XML file the companion
// writes and from the same property list in binary form; and the XML read in
// its parts. Each reports the heap allocations it makes per read.
//
// With --write-settings-to=DIR the binary writes the six files it reads
// (jobs-N.plist in XML, jobs-N-binary.plist, N = 4, 20, 200) into DIR and
// exits; see settings_read_compare.sh and run-all.sh.
//
// With --callgrind-reads=N --callgrind-jobs=J [--callgrind-binary] it makes
// one read to warm up, then N full reads between callgrind's instrumentation
// marks, instead of benchmarking (run-all.sh counts their instructions).
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "allocation_counter.h"
#include "bench_world.h"
#include "callgrind_marks.h"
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

enum class Format { Xml, Binary };

// The companion writes XML; the binary form is the same property list
// converted by libplist, as another writer of the same preferences may
// leave it.
bool writeSettings(const std::string& path, std::int64_t jobs, Format format, std::string* why) {
    if (!companion::saveSettings(path, settingsWithJobs(jobs), why)) return false;
    if (format == Format::Xml) return true;
    std::ifstream in(path, std::ios::binary);
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    char* binary = nullptr;
    std::uint32_t length = 0;
    if (root) plist_to_bin(root, &binary, &length);
    plist_free(root);
    bool ok = binary && length > 0;
    if (ok) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(binary, length);
        ok = static_cast<bool>(out.flush());
    }
    plist_to_bin_free(binary);
    if (!ok) *why = path + ": cannot write the binary property list";
    return ok;
}

// A world whose companion has written settings with `jobs` entries, and an
// agent started in it; null agent (with the reason in `why`) on failure.
std::shared_ptr<VantleCntlr> agentWithSettings(bench::BenchWorld& world, std::int64_t jobs, std::string* why,
                                               Format format = Format::Xml) {
    if (!world.ready()) {
        *why = "the model world could not be made";
        return nullptr;
    }
    if (!writeSettings(world.settingsFile(), jobs, format, why)) return nullptr;
    auto agent = world.startAgent();
    if (!agent)
        *why = "the agent did not start";
    else if (const auto path = Vantle_Utility::getPlistPath(); !path || hostPath(*path) != world.settingsFile())
        *why = "the agent looks for its settings elsewhere";
    return why->empty() ? agent : nullptr;
}

void fullRead(benchmark::State& state, Format format) {
    bench::BenchWorld world;
    std::string why;
    auto agent = agentWithSettings(world, state.range(0), &why, format);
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
    for (const Format format : {Format::Xml, Format::Binary}) {
        for (const std::int64_t jobs : kJobCounts) {
            const std::string path = std::string(folder) + "/jobs-" + std::to_string(jobs) +
                                     (format == Format::Binary ? "-binary" : "") + ".plist";
            std::string error;
            if (!writeSettings(path, jobs, format, &error)) {
                std::fprintf(stderr, "settings_read_bench: %s\n", error.c_str());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
    }
    return 0;
}

// The callgrind driver: only the N reads are instrumented.
int callgrindDriver(long reads, std::int64_t jobs, Format format) {
    bench::BenchWorld world;
    std::string why;
    auto agent = agentWithSettings(world, jobs, &why, format);
    if (!agent) {
        std::fprintf(stderr, "settings_read_bench: %s\n", why.c_str());
        return 1;
    }
    clearFlags(*agent);
    agent->checkAppDataPlist(false);
    CALLGRIND_START_INSTRUMENTATION;
    for (long i = 0; i < reads; ++i) agent->checkAppDataPlist(false);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!flagsApplied(*agent)) {
        std::fputs("settings_read_bench: the flags were not applied\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kWriteOption = "--write-settings-to=";
    long reads = 0;
    std::int64_t countedJobs = 0;
    Format format = Format::Xml;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with(kWriteOption) && arg.size() > kWriteOption.size())
            return writeSettingsTo(arg.substr(kWriteOption.size()));
        if (arg.starts_with("--callgrind-reads=")) reads = std::strtol(argv[i] + 18, nullptr, 10);
        if (arg.starts_with("--callgrind-jobs=")) countedJobs = std::strtoll(argv[i] + 17, nullptr, 10);
        if (arg == "--callgrind-binary") format = Format::Binary;
    }
    if (reads > 0) {
        if (countedJobs <= 0) {
            std::fputs("settings_read_bench: --callgrind-jobs wants a positive number\n", stderr);
            return 2;
        }
        return callgrindDriver(reads, countedJobs, format);
    }

    auto sizes = [](benchmark::internal::Benchmark* b) {
        for (const std::int64_t jobs : kJobCounts) b->Arg(jobs);
    };
    benchmark::RegisterBenchmark("SettingsRead/Full", fullRead, Format::Xml)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/FullBinary", fullRead, Format::Binary)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/FindPath", oneStep, Step::FindPath)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/ReadPropertyList", oneStep, Step::ReadPropertyList)->Apply(sizes);
    benchmark::RegisterBenchmark("SettingsRead/DecodeArchive", oneStep, Step::DecodeArchive)->Apply(sizes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
