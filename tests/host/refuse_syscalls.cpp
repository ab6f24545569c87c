// Runs a program where some system calls are refused, as on an old kernel or
// in a sandbox: a seccomp filter, inherited by everything the program starts.
//   host_refuse_syscalls CALL[,CALL...] PROGRAM [ARG...]
// CALL: pidfd_open (answered ENOSYS, as an old kernel does) or unshare
// (answered EPERM, as a sandbox does).
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/refuse_calls.h"

namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

struct Named {
    const char* name;
    unsigned number;
    unsigned error;
};
constexpr std::array<Named, 2> kRefusals{{{"pidfd_open", SYS_pidfd_open, ENOSYS}, {"unshare", SYS_unshare, EPERM}}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CALL[,CALL...] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    std::vector<platform::testing::Refusal> refusals;
    std::istringstream calls(argv[1]);
    for (std::string name; std::getline(calls, name, ',');) {
        const Named* refusal = nullptr;
        for (const Named& r : kRefusals)
            if (name == r.name) refusal = &r;
        if (!refusal) {
            std::fprintf(stderr, "%s: cannot refuse %s\n", argv[0], name.c_str());
            return 2;
        }
        refusals.push_back({refusal->number, refusal->error});
    }
    if (!platform::testing::refuseCalls(refusals)) {
        std::fprintf(stderr, "%s: no seccomp filter: %s\n", argv[0], std::strerror(errno));
        return 125;
    }
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 127;
}
