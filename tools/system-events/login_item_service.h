// The login items as the stand-in serves them: a delete names an item by
// its number in the listing served last, so an entry another program
// writes between the two is never the one deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "autostart_store.h"

namespace system_events {

class LoginItemService {
public:
    explicit LoginItemService(AutostartStore store) : store_(std::move(store)) {}

    [[nodiscard]] std::vector<LoginItem> list();
    [[nodiscard]] std::int16_t add(const std::string& path, bool hidden) const { return store_.add(path, hidden); }
    // errAENoSuchObject (-1728) before any listing: nothing to number by.
    [[nodiscard]] std::int16_t remove(std::int32_t elementNumber);

private:
    AutostartStore store_;
    std::optional<std::vector<LoginItem>> served_;
};

}  // namespace system_events
