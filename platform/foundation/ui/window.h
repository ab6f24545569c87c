// Windows and the few views the agent's panel holds. The backend shows a
// window while it is visible and tells it of key events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/menu.h"

namespace platform {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

class View {
public:
    explicit View(Rect frame, std::int32_t tag = 0) : frame_(frame), tag_(tag) {}
    virtual ~View() = default;
    [[nodiscard]] std::int32_t tag() const { return tag_; }
    [[nodiscard]] const Rect& frame() const { return frame_; }
    void addSubview(std::shared_ptr<View> v) { subviews_.push_back(std::move(v)); }
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // This view, or the first below it (depth first) with the tag, or null.
    [[nodiscard]] View* viewWithTag(std::int32_t tag);

private:
    Rect frame_;
    std::int32_t tag_;
    std::vector<std::shared_ptr<View>> subviews_;
};

class ImageView : public View {
public:
    using View::View;
    void setImage(ImagePtr i) { image_ = std::move(i); }
    [[nodiscard]] const ImagePtr& image() const { return image_; }

private:
    ImagePtr image_;
};

enum class TextAlignment : int { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

class TextField : public View {
public:
    using View::View;
    void setFont(Font f) { font_ = f; }
    [[nodiscard]] const Font& font() const { return font_; }
    void setAlignment(int a) { alignment_ = a; }
    [[nodiscard]] int alignment() const { return alignment_; }
    void setStringValue(std::string s) { value_ = std::move(s); }
    [[nodiscard]] const std::string& stringValue() const { return value_; }

private:
    Font font_;
    int alignment_ = 0;
    std::string value_;
};

struct KeyEvent {
    int type = 10;  // 10: key down, 11: key up
    std::string characters;
    std::uint64_t modifierFlags = 0;  // 0x100000: Command
};

class Window {
public:
    Window(std::string title, Rect frame);
    virtual ~Window() = default;

    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const Rect& frame() const { return frame_; }
    [[nodiscard]] View* contentView() { return content_.get(); }
    [[nodiscard]] bool isVisible() const { return visible_; }
    [[nodiscard]] bool isKeyWindow() const { return key_; }
    void center();
    void makeKeyAndOrderFront();
    void orderFrontRegardless();
    void orderOut();
    [[nodiscard]] int orderFrontCount() const { return orderFrontCount_; }
    // Grows with every center(): a backend puts its window at the frame when
    // it takes the window and at each centring, never at other changes, so a
    // place the user chose stays.
    [[nodiscard]] int placementCount() const { return placementCount_; }

    // The window's own handling of a key equivalent: the base offers it to
    // the responder its controls set (a button's shortcut), else handles none.
    virtual bool performKeyEquivalent(const KeyEvent& event);
    void setKeyEquivalentResponder(std::function<bool(const KeyEvent&)> r) { keyResponder_ = std::move(r); }

    void setChangeHandler(std::function<void(Window&)> h) { onChange_ = std::move(h); }

private:
    void changed() {
        if (onChange_) onChange_(*this);
    }
    std::string title_;
    Rect frame_;
    std::shared_ptr<View> content_;
    bool visible_ = false;
    bool key_ = false;
    int orderFrontCount_ = 0;
    int placementCount_ = 0;
    std::function<void(Window&)> onChange_;
    std::function<bool(const KeyEvent&)> keyResponder_;
};
using WindowPtr = std::shared_ptr<Window>;

}  // namespace platform
