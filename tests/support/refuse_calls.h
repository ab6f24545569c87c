// Makes the kernel refuse some system calls for this process and all it
// starts, with the error a file system, an old kernel or a sandbox gives:
// a seccomp filter, which cannot be taken back. Run it in a child process.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::testing {

#if defined(__x86_64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

struct Refusal {
    unsigned call;   // SYS_...
    unsigned error;  // the errno it answers
};

// False when the filter could not be installed.
inline bool refuseCalls(const std::vector<Refusal>& refusals) {
    auto statement = [](int code, unsigned k) { return sock_filter{static_cast<std::uint16_t>(code), 0, 0, k}; };
    // Goes `yes` or `no` instructions further on whether the loaded word is k.
    auto jumpIfEqual = [](unsigned k, std::uint8_t yes, std::uint8_t no) {
        return sock_filter{static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), yes, no, k};
    };
    const int load = BPF_LD | BPF_W | BPF_ABS;
    const int answer = BPF_RET | BPF_K;
    std::vector<sock_filter> filter{
        statement(load, offsetof(seccomp_data, arch)),
        jumpIfEqual(kSeccompArch, 1, 0),
        statement(answer, SECCOMP_RET_ALLOW),  // another ABI's call numbers: not ours to judge
        statement(load, offsetof(seccomp_data, nr)),
    };
    for (const Refusal& r : refusals) {
        filter.push_back(jumpIfEqual(r.call, 0, 1));
        filter.push_back(statement(answer, SECCOMP_RET_ERRNO | (r.error & SECCOMP_RET_DATA)));
    }
    filter.push_back(statement(answer, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace platform::testing
