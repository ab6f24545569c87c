// A status-bar item. The agent sets its content; the backend that made it is
// told of every change and shows it (a tray icon on the host).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/menu.h"

namespace platform {

class StatusItem {
public:
    explicit StatusItem(double length) : length_(length) {}
    virtual ~StatusItem() = default;

    void setImage(ImagePtr image) {
        image_ = std::move(image);
        changed();
    }
    [[nodiscard]] const ImagePtr& image() const { return image_; }
    void setHighlightMode(bool on) {
        highlightMode_ = on;
        changed();
    }
    [[nodiscard]] bool highlightMode() const { return highlightMode_; }
    void setMenu(MenuPtr menu) {
        menu_ = std::move(menu);
        changed();
    }
    [[nodiscard]] const MenuPtr& menu() const { return menu_; }
    void setToolTip(std::optional<std::string> tip) {
        toolTip_ = std::move(tip);
        changed();
    }
    [[nodiscard]] const std::optional<std::string>& toolTip() const { return toolTip_; }
    [[nodiscard]] double length() const { return length_; }

    // The backend's hook: called after every change.
    void setChangeHandler(std::function<void(StatusItem&)> h) { onChange_ = std::move(h); }

private:
    void changed() {
        if (onChange_) onChange_(*this);
    }
    double length_;
    ImagePtr image_;
    bool highlightMode_ = false;
    MenuPtr menu_;
    std::optional<std::string> toolTip_;
    std::function<void(StatusItem&)> onChange_;
};
using StatusItemPtr = std::shared_ptr<StatusItem>;

constexpr double NSVariableStatusItemLength = -1.0;

}  // namespace platform
