// Decode throughput of the typedstream reader over a set of archive files,
// for run-all.sh to set beside another decoder run on the same files.
//
//   typedstream_throughput [--seconds=S] FILE...
//
// Every file is read into memory and decoded once; the ones refused are
// listed and left out. The accepted ones are then decoded in whole passes
// (one warm-up pass first) until S seconds (default 1) have gone by. Prints
// "refused PATH: WHY" lines, then one line
// "accepted=N bytes=B passes=P seconds=T mb_per_s=X" (MB = 10^6 bytes).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/formats/typedstream.h"

namespace {

using Clock = std::chrono::steady_clock;

bool readFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Keeps the decoder's result alive so the pass is not optimised away.
std::size_t decodeAll(const std::vector<std::vector<std::uint8_t>>& archives) {
    std::size_t decoded = 0;
    for (const auto& bytes : archives) decoded += platform::decodeTypedStream(bytes).ok() ? 1U : 0U;
    return decoded;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    std::vector<std::vector<std::uint8_t>> accepted;
    std::uint64_t bytes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("--seconds=")) {
            seconds = std::strtod(argv[i] + 10, nullptr);
            continue;
        }
        std::vector<std::uint8_t> data;
        if (!readFile(argv[i], &data)) {
            std::printf("refused %s: cannot read the file\n", argv[i]);
            continue;
        }
        const auto result = platform::decodeTypedStream(data);
        if (!result.ok()) {
            std::printf("refused %s: %s\n", argv[i], result.error.c_str());
            continue;
        }
        bytes += data.size();
        accepted.push_back(std::move(data));
    }
    if (accepted.empty() || !(seconds > 0)) {
        std::fputs("typedstream_throughput: no archive to decode\n", stderr);
        return 1;
    }
    std::size_t checked = decodeAll(accepted);
    std::uint64_t passes = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        checked += decodeAll(accepted);
        ++passes;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    if (checked != accepted.size() * (passes + 1)) {
        std::fputs("typedstream_throughput: a file decoded differently on a later pass\n", stderr);
        return 1;
    }
    std::printf("accepted=%zu bytes=%llu passes=%llu seconds=%.3f mb_per_s=%.3f\n", accepted.size(),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(passes), elapsed.count(),
                static_cast<double>(bytes * passes) / elapsed.count() / 1e6);
    return 0;
}
