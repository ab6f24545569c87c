// Runs a program where pidfd_open fails with ENOSYS, as on an old kernel or
// in a sandbox that forbids it: a seccomp filter, inherited by everything
// the program starts.
//   host_without_pidfd PROGRAM [ARG...]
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

sock_filter statement(int code, unsigned k) {
    return sock_filter{static_cast<std::uint16_t>(code), 0, 0, k};
}

// Goes `yes` or `no` instructions further on whether the loaded word is k.
sock_filter jumpIfEqual(unsigned k, std::uint8_t yes, std::uint8_t no) {
    return sock_filter{static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), yes, no, k};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const int load = BPF_LD | BPF_W | BPF_ABS;
    const int answer = BPF_RET | BPF_K;
    std::array<sock_filter, 7> filter{
        statement(load, offsetof(seccomp_data, arch)),
        jumpIfEqual(kArch, 1, 0),
        statement(answer, SECCOMP_RET_ALLOW),  // another ABI's call numbers: not ours to judge
        statement(load, offsetof(seccomp_data, nr)),
        jumpIfEqual(SYS_pidfd_open, 0, 1),
        statement(answer, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        statement(answer, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        std::fprintf(stderr, "%s: no seccomp filter: %s\n", argv[0], std::strerror(errno));
        return 125;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 127;
}
