// However the main loop ends, the application delegate hears
// applicationWillTerminate once (host_main_loop_probe).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs the probe once for each way of ending its loop and compares its whole output and exit
// status with a table. Comparing the whole text is what catches a delegate told twice. The status
// stays -1 when the probe cannot be started or is ended by a signal.
struct Ended {
    std::string output;
    int status = -1;
};

Ended runProbe(const std::string& how) {
    Ended ended;
    FILE* out = popen((std::string(VANTLE_HOST_MAIN_LOOP_PROBE) + " " + how).c_str(), "r");
    if (!out) return ended;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), out)) ended.output += buffer.data();
    const int status = pclose(out);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
}

TEST(HostMainLoop, EveryEndOfTheLoopTellsTheDelegateOnce) {
    struct Case {
        const char* how;
        const char* output;
        int status;
    };
    // With "exit" the process leaves from inside the loop, so "loop ended" is not printed and the
    // status is the 3 given to std::exit().
    for (const Case& c : {Case{"terminate", "will terminate\nloop ended\n", 0},
                          Case{"quit", "will terminate\nloop ended\n", 0}, Case{"exit", "will terminate\n", 3}}) {
        SCOPED_TRACE(c.how);
        const Ended ended = runProbe(c.how);
        EXPECT_EQ(ended.output, c.output);
        EXPECT_EQ(ended.status, c.status);
    }
}

}  // namespace
