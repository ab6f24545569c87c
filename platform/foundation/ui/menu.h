// Menus and menu items as the agent builds them; a backend shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ui/image.h"

namespace platform {

// Equality compares the stored size, so a font of size 0 differs from one that names the default
// size outright.
struct Font {
    enum class Role { MenuBar, System, BoldSystem, Label };
    Role role = Role::System;
    double size = 0;  // 0: the role's default size
    friend bool operator==(const Font&, const Font&) = default;

    static Font menuBarFontOfSize(double size) { return Font{Role::MenuBar, size}; }
    static Font systemFontOfSize(double size) { return Font{Role::System, size}; }
    static Font boldSystemFontOfSize(double size) { return Font{Role::BoldSystem, size}; }
    static double systemFontSize() { return 13.0; }
    static double labelFontSize() { return 10.0; }
};

// A missing font means none was chosen, which differs from a Font of size 0, where the role is
// set.
struct AttributedString {
    std::string text;
    std::optional<Font> font;  // over the whole text
};

class MenuItem;
using MenuItemPtr = std::shared_ptr<MenuItem>;

// Holds what an item shows and does. Setters only store the value and notify nobody, so a change
// shows once the item is read again.
class MenuItem {
public:
    using Action = std::function<void(MenuItem&)>;

    MenuItem(std::string title, Action action, std::string keyEquivalent);
    static MenuItemPtr separatorItem();

    [[nodiscard]] bool isSeparatorItem() const { return separator_; }
    [[nodiscard]] const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    [[nodiscard]] const std::optional<AttributedString>& attributedTitle() const { return attributedTitle_; }
    // The plain title is left unchanged, so both can be present at once.
    void setAttributedTitle(AttributedString s) { attributedTitle_ = std::move(s); }
    [[nodiscard]] std::int32_t tag() const { return tag_; }
    void setTag(std::int32_t tag) { tag_ = tag; }
    // Shared, not copied: drawing on the image changes it for every item that holds it.
    [[nodiscard]] const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); }
    [[nodiscard]] bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    [[nodiscard]] int state() const { return state_; }
    void setState(int s) { state_ = s; }
    void setOnStateImage(ImagePtr i) { onStateImage_ = std::move(i); }
    void setOffStateImage(ImagePtr i) { offStateImage_ = std::move(i); }
    void setMixedStateImage(ImagePtr i) { mixedStateImage_ = std::move(i); }
    [[nodiscard]] const std::string& keyEquivalent() const { return keyEquivalent_; }
    [[nodiscard]] bool hasAction() const { return static_cast<bool>(action_); }
    // What choosing the item does.
    void performAction() {
        // An item without an action, such as a fresh separator, does nothing here. enabled_ is not
        // consulted: a disabled item still runs its action if asked.
        if (action_) {
            auto keep = action_;  // the action may replace the item's own action
            keep(*this);
        }
    }

private:
    // Private, so that outside code gets an item without title and action from separatorItem().
    MenuItem() = default;
    bool separator_ = false;
    std::string title_;
    std::optional<AttributedString> attributedTitle_;
    std::int32_t tag_ = 0;
    ImagePtr image_;
    ImagePtr onStateImage_, offStateImage_, mixedStateImage_;
    bool enabled_ = true;
    int state_ = 0;
    Action action_;
    std::string keyEquivalent_;
};

class Menu;

// Lets a menu be filled late, at opening time, in place of being kept current all along.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    // Called before each opening; the default leaves the menu as it is.
    virtual void menuNeedsUpdate(Menu& menu) { (void)menu; }
};

class Menu {
public:
    explicit Menu(std::string title) : title_(std::move(title)) {}

    [[nodiscard]] const std::string& title() const { return title_; }
    // The pointer is not owned: the delegate must outlive the menu's use of it or be reset with
    // null first.
    void setDelegate(MenuDelegate* d) { delegate_ = d; }
    [[nodiscard]] MenuDelegate* delegate() const { return delegate_; }
    // Only stored: the menu itself does not enable or disable items by it.
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    [[nodiscard]] bool autoenablesItems() const { return autoenables_; }

    void addItem(MenuItemPtr item) { items_.push_back(std::move(item)); }
    void insertItemAtIndex(MenuItemPtr item, std::size_t index);
    void removeItemAtIndex(std::size_t index);
    [[nodiscard]] std::size_t numberOfItems() const { return items_.size(); }
    [[nodiscard]] MenuItemPtr itemAtIndex(std::size_t index) const;
    // A reference to the live list: adding or removing items while iterating over it can
    // invalidate the iterators.
    [[nodiscard]] const std::vector<MenuItemPtr>& itemArray() const { return items_; }

    // What a backend does just before showing the menu.
    void willOpen() {
        // The delegate gets this very menu and may add or remove items, so counts and positions
        // read before this call may no longer hold after it.
        if (delegate_) delegate_->menuNeedsUpdate(*this);
    }

private:
    std::string title_;
    MenuDelegate* delegate_ = nullptr;
    bool autoenables_ = true;
    std::vector<MenuItemPtr> items_;
};
using MenuPtr = std::shared_ptr<Menu>;

}  // namespace platform
