// The yardstick of the event round trip: the barest D-Bus method call there
// is, through libsystemd's sd-bus, on the session bus.
//
//   sdbus_echo serve NAME            owns NAME and answers org.vantle.Ping.Echo(ay)
//                                    at /Ping with its argument; prints "ready"
//   sdbus_echo call NAME BYTES SECONDS
//                                    calls NAME's Echo with BYTES bytes, blocking
//                                    for each reply, until SECONDS have gone by
//                                    (after 100 warm-up calls); prints
//                                    "calls=N us_per_call=X"
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/Ping";
constexpr const char* kInterface = "org.vantle.Ping";

// sd-bus calls return a negative errno, so `r` is negated for strerror. The result 1 doubles as
// the exit status, letting callers return this directly.
int fail(const char* what, int r) {
    std::fprintf(stderr, "sdbus_echo: %s: %s\n", what, std::strerror(-r));
    return 1;
}

// Runs inside sd_bus_process in `serve`. A negative return makes sd-bus answer with an error; 1
// marks the call as handled.
int echo(sd_bus_message* call, void* /*data*/, sd_bus_error* /*error*/) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    // `bytes` points into `call`'s own buffer and must not outlive it; appending to the reply
    // copies it.
    int r = sd_bus_message_read_array(call, 'y', &bytes, &size);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    // The first failure skips the later steps but still reaches the unref, which accepts null.
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes, size);
    // A null bus means the one the reply is attached to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

// sd-bus keeps a pointer to this table, so it needs static storage.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int serve(sd_bus* bus, const char* name) {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus, &slot, kPath, kInterface, kVtable, nullptr);
    if (r < 0) return fail("add object", r);
    // The object is registered first, so whoever sees the name can already call it. With flags 0 a
    // name owned by another connection is an error, not a queued request.
    r = sd_bus_request_name(bus, name, 0);
    if (r < 0) return fail("request name", r);
    std::printf("ready\n");
    // The loop below ends only on failure, so a piped stdout would hold "ready" back without this.
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return fail("process", r);
        // A positive result means something was processed and more may be queued; wait only once
        // nothing is left.
        if (r > 0) continue;
        r = sd_bus_wait(bus, UINT64_MAX);
        if (r < 0) return fail("wait", r);
    }
}

int callOnce(sd_bus* bus, const char* name, const std::vector<std::uint8_t>& payload) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, name, kPath, kInterface, "Echo");
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', payload.data(), payload.size());
    // The timeout is in microseconds: 120 s.
    if (r >= 0) r = sd_bus_call(bus, call, 120'000'000, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r;
}

int call(sd_bus* bus, const char* name, std::size_t bytes, double seconds) {
    const std::vector<std::uint8_t> payload(bytes, 'x');
    for (int i = 0; i < 100; ++i) {
        if (const int r = callOnce(bus, name, payload); r < 0) return fail("call", r);
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    long calls = 0;
    // The body runs before the test, so even SECONDS of 0 times one call and the division below
    // never has zero `calls`.
    do {
        if (const int r = callOnce(bus, name, payload); r < 0) return fail("call", r);
        ++calls;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    // For example, 50000 calls in 2.5 s print us_per_call=50.000.
    std::printf("calls=%ld us_per_call=%.3f\n", calls, elapsed.count() / static_cast<double>(calls) * 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool serving = argc == 3 && std::strcmp(argv[1], "serve") == 0;
    const bool calling = argc == 5 && std::strcmp(argv[1], "call") == 0;
    if (!serving && !calling) {
        std::fputs("usage: sdbus_echo serve NAME | sdbus_echo call NAME BYTES SECONDS\n", stderr);
        return 2;
    }
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) return fail("open the session bus", r);
    const int status = serving ? serve(bus, argv[2])
                               : call(bus, argv[2], std::strtoul(argv[3], nullptr, 10), std::strtod(argv[4], nullptr));
    sd_bus_flush_close_unref(bus);
    return status;
}
