/*
 * Exercises menus, menu items, views and windows directly, without a fixture or a fake platform.
 * Each test builds its own small objects, changes them and reads the state back, including what
 * happens with bad indices, null items and unknown tags.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ui/menu.h"
#include "platform/foundation/ui/window.h"

namespace platform {
namespace {

MenuItemPtr item(const std::string& title) {
    return std::make_shared<MenuItem>(title, nullptr, "");
}

// Shows a separator as "-", so one comparison checks both the order and the kind of the items.
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu.itemArray()) out.push_back(i->isSeparatorItem() ? "-" : i->title());
    return out;
}

TEST(Menu, InsertAndRemoveIgnoreIndicesOutOfRange) {
    Menu menu("m");
    menu.addItem(item("a"));
    menu.insertItemAtIndex(item("b"), 1);  // at the end
    menu.insertItemAtIndex(item("first"), 0);
    // Past the end of three items, so it is dropped, not appended. The null item after it is
    // dropped too.
    menu.insertItemAtIndex(item("far"), 9);
    menu.insertItemAtIndex(nullptr, 0);
    // The list is first, a, b here, so index 2 puts the separator between a and b.
    menu.insertItemAtIndex(MenuItem::separatorItem(), 2);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"first", "a", "-", "b"}));
    // One past the last of four items, so nothing goes. Index 1 then removes "a".
    menu.removeItemAtIndex(4);
    menu.removeItemAtIndex(1);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"first", "-", "b"}));
    EXPECT_EQ(menu.itemAtIndex(3), nullptr);
    EXPECT_EQ(menu.itemAtIndex(2)->title(), "b");
}

TEST(MenuItem, SeparatorHasNoAction) {
    const auto separator = MenuItem::separatorItem();
    EXPECT_TRUE(separator->isSeparatorItem());
    EXPECT_FALSE(separator->hasAction());
    separator->performAction();  // harmless
}

TEST(MenuItem, ActionSeesTheItem) {
    std::int32_t seenTag = 0;
    MenuItem chosen(
        "x", [&](MenuItem& i) { seenTag = i.tag(); }, "q");
    // Set after the action was given, so the 7 shows that the action receives the item as it is
    // when performed.
    chosen.setTag(7);
    chosen.performAction();
    EXPECT_EQ(seenTag, 7);
    EXPECT_EQ(chosen.keyEquivalent(), "q");
}

TEST(View, ViewWithTagSearchesDepthFirstIncludingItself) {
    View root(Rect{}, 1);
    auto branch = std::make_shared<View>(Rect{}, 2);
    auto deep = std::make_shared<View>(Rect{}, 5);
    auto later = std::make_shared<View>(Rect{}, 5);
    branch->addSubview(deep);
    root.addSubview(branch);
    root.addSubview(later);
    EXPECT_EQ(root.viewWithTag(1), &root);
    // Two views have tag 5. The nested one wins over the later direct child because the whole
    // branch is searched first.
    EXPECT_EQ(root.viewWithTag(5), deep.get());
    EXPECT_EQ(root.viewWithTag(9), nullptr);
}

TEST(Window, ContentViewCoversTheFrame) {
    Window window("w", Rect{10, 20, 300, 200});
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_EQ(window.contentView()->frame().width, 300);
    EXPECT_EQ(window.contentView()->frame().height, 200);
}

TEST(Window, OrderingAndKeyState) {
    Window window("w", Rect{0, 0, 100, 50});
    int changes = 0;
    window.setChangeHandler([&](Window&) { ++changes; });
    EXPECT_FALSE(window.isVisible());
    window.orderFrontRegardless();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isKeyWindow());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isKeyWindow());
    // Making the window key also orders it to the front, so both calls count.
    EXPECT_EQ(window.orderFrontCount(), 2);
    window.orderOut();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isKeyWindow());
    // Two orderings to the front and one out. The last one also takes away the key state.
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(window.performKeyEquivalent(KeyEvent{10, "w", 0x100000}));
}

TEST(Window, CenterPlacesOnTheScreenAboveTheMiddle) {
    Window window("w", Rect{0, 0, 280, 200});
    window.center();
    // (1280 - 280) / 2 = 500 on a screen 1280 wide.
    EXPECT_EQ(window.frame().x, 500);
    // y grows upwards, so above the middle means more than (800 - 200) / 2 = 300, with the top
    // edge still below 800.
    EXPECT_GT(window.frame().y, 300);  // the middle would be 300
    EXPECT_LT(window.frame().y + 200, 800);
}

}  // namespace
}  // namespace platform
