// Runs a program where some system calls are refused, as on an old kernel or
// in a sandbox: a seccomp filter, inherited by everything the program starts.
//   host_refuse_syscalls CALL[,CALL...] PROGRAM [ARG...]
// CALL: pidfd_open (answered ENOSYS, as an old kernel does) or unshare
// (answered EPERM, as a sandbox does).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

struct Refusal {
    const char* name;
    unsigned number;
    unsigned error;
};
constexpr std::array<Refusal, 2> kRefusals{{{"pidfd_open", SYS_pidfd_open, ENOSYS}, {"unshare", SYS_unshare, EPERM}}};

sock_filter statement(int code, unsigned k) {
    return sock_filter{static_cast<std::uint16_t>(code), 0, 0, k};
}

// Goes `yes` or `no` instructions further on whether the loaded word is k.
sock_filter jumpIfEqual(unsigned k, std::uint8_t yes, std::uint8_t no) {
    return sock_filter{static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), yes, no, k};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CALL[,CALL...] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const int load = BPF_LD | BPF_W | BPF_ABS;
    const int answer = BPF_RET | BPF_K;
    std::vector<sock_filter> filter{
        statement(load, offsetof(seccomp_data, arch)),
        jumpIfEqual(kArch, 1, 0),
        statement(answer, SECCOMP_RET_ALLOW),  // another ABI's call numbers: not ours to judge
        statement(load, offsetof(seccomp_data, nr)),
    };
    std::istringstream calls(argv[1]);
    for (std::string name; std::getline(calls, name, ',');) {
        const Refusal* refusal = nullptr;
        for (const Refusal& r : kRefusals)
            if (name == r.name) refusal = &r;
        if (!refusal) {
            std::fprintf(stderr, "%s: cannot refuse %s\n", argv[0], name.c_str());
            return 2;
        }
        filter.push_back(jumpIfEqual(refusal->number, 0, 1));
        filter.push_back(statement(answer, SECCOMP_RET_ERRNO | (refusal->error & SECCOMP_RET_DATA)));
    }
    filter.push_back(statement(answer, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        std::fprintf(stderr, "%s: no seccomp filter: %s\n", argv[0], std::strerror(errno));
        return 125;
    }
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 127;
}
