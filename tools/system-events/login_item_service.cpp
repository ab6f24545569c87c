#include "login_item_service.h"

namespace system_events {

namespace {
constexpr std::int16_t errAENoSuchObject = -1728;
}

std::vector<LoginItem> LoginItemService::list() {
    served_ = store_.items();
    return *served_;
}

std::int16_t LoginItemService::remove(std::int32_t elementNumber) {
    if (!served_) return errAENoSuchObject;
    const std::int16_t err = store_.remove(elementNumber, *served_);
    // As in the asker's copy of the listing, the later items move up by one.
    if (err == 0) served_->erase(served_->begin() + (elementNumber - 1));
    return err;
}

}  // namespace system_events
