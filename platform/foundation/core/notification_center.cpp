#include "platform/foundation/core/notification_center.h"

#include <algorithm>

namespace platform {

void NotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
    entries_.push_back(Entry{nextId_++, observer, std::move(name), std::move(handler)});
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer && (name.empty() || e.name == name); });
}

void NotificationCenter::postNotification(const Notification& n) {
    // Handlers may add or remove registrations: deliver to those present at
    // posting that are still registered when their turn comes.
    std::vector<std::uint64_t> targets;
    for (const auto& e : entries_)
        if (e.name.empty() || e.name == n.name) targets.push_back(e.id);
    for (const auto id : targets) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end() || !it->handler) continue;
        const Handler handler = it->handler;  // the entry may go away during the call
        handler(n);
    }
}

bool NotificationCenter::hasObserver(const std::string& name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.handler && (e.name.empty() || e.name == name); });
}

std::vector<std::string> NotificationCenter::observedNames(const void* observer) const {
    std::vector<std::string> names;
    for (const auto& e : entries_)
        if (e.observer == observer) names.push_back(e.name);
    return names;
}

}  // namespace platform
