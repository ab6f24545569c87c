// A notification center: observers by name, delivered on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/core/object.h"

namespace platform {

struct Notification {
    std::string name;
    ObjectPtr userInfo;  // a dictionary, or null
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // `observer` only identifies the registration for removal. An empty name
    // observes every notification; removing with an empty name removes all
    // of the observer's registrations.
    void addObserver(const void* observer, std::string name, Handler handler);
    void removeObserver(const void* observer, const std::string& name);
    void postNotification(const Notification& n);
    [[nodiscard]] std::size_t observerCount() const { return entries_.size(); }
    // Whether a notification of that name would reach anyone.
    [[nodiscard]] bool hasObserver(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> observedNames(const void* observer) const;

private:
    struct Entry {
        std::uint64_t id;  // tells a registration apart while delivering
        const void* observer;
        std::string name;
        Handler handler;
    };
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 0;
};

inline const char* const NSWorkspaceDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";
inline const char* const NSWorkspaceWillPowerOffNotification = "NSWorkspaceWillPowerOffNotification";
inline const char* const NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
inline const char* const NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";

}  // namespace platform
