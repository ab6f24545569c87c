// A stand-in application for the launch tests, copied into a test bundle's
// Contents/MacOS. Without arguments it ends at once. With a path it writes
// "<path>.started" (its pid and argv[0], one per line) and ends once <path>
// exists, or after 15 s.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const std::string release = argv[1];
    {
        std::ofstream started(release + ".started.tmp");
        started << getpid() << '\n' << argv[0] << '\n';
    }
    std::rename((release + ".started.tmp").c_str(), (release + ".started").c_str());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    struct stat st {};
    while (stat(release.c_str(), &st) != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
