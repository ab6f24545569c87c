// One host platform for the whole test program, as in a real process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/services/backends.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The tests play logind on the private session bus.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    auto host = platform::makeHostPlatform(argc, argv);
    platform::install(host.get());
    const int status = RUN_ALL_TESTS();
    platform::install(nullptr);
    return status;
}
