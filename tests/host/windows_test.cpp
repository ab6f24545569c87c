// Windows of the window model shown as widgets, and keys sent back to them.
#include "platform/host/desktop/windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "platform/services/platform.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

// Shows model windows as Qt widgets and checks both directions: what is set on a window and its
// views appears in the widget, and keys, moves and a close made on the widget reach the window. A
// window has to be adopted by the window server before its widget can be found, and the widget
// stays hidden until the window is ordered front. Widgets are looked up by title, so the two tests
// that open windows use different ones. The last test checks the key translation by itself.
class KeyWindow final : public Window {
public:
    using Window::Window;
    // Records the key before judging it, so keys it turns down can be checked too. Command-W hides
    // the window and returns true, which marks the key as used.
    bool performKeyEquivalent(const KeyEvent& event) override {
        keys.push_back(event);
        if (event.characters == "w" && event.modifierFlags == host::kCommandKeyMask) {
            orderOut();
            return true;
        }
        return false;
    }
    std::vector<KeyEvent> keys;
};

// Finds hidden widgets too, which the tests need right after adopt(). The first match wins; null
// means none has the title.
QWidget* widgetTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title) return w;
    return nullptr;
}

QLabel* labelWithText(QWidget* top, const QString& text) {
    for (QLabel* l : top->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

TEST(HostWindows, ShowsTheWindowAndItsViews) {
    auto window = std::make_shared<KeyWindow>("About", Rect{0, 0, 300, 200});
    auto field = std::make_shared<TextField>(Rect{10, 20, 280, 30}, 5);
    field->setStringValue("Version 1.0");
    field->setFont(Font::boldSystemFontOfSize(12));
    field->setAlignment(static_cast<int>(TextAlignment::Center));
    window->contentView()->addSubview(field);
    auto imageView = std::make_shared<ImageView>(Rect{10, 100, 64, 64}, 6);
    QImage pixels(64, 64, QImage::Format_ARGB32);
    pixels.fill(qRgb(0, 200, 0));
    imageView->setImage(std::make_shared<Image>(pixels, std::string()));
    window->contentView()->addSubview(imageView);

    current().windowServer().adopt(window);
    QWidget* widget = widgetTitled("About");
    ASSERT_TRUE(widget);
    EXPECT_FALSE(widget->isVisible());

    window->center();
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->size(), QSize(300, 200));
    QLabel* text = labelWithText(widget, "Version 1.0");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->font().bold());
    EXPECT_EQ(text->font().pixelSize(), 12);
    EXPECT_TRUE(text->alignment() & Qt::AlignHCenter);
    // The model's origin is the lower left corner.
    EXPECT_EQ(text->geometry(), QRect(10, 200 - 20 - 30, 280, 30));
    const QImage shot = widget->grab().toImage();
    // The view's middle, counted from the top: 64 a side and 100 above the bottom, it covers rows
    // 36 to 99, so the pixel is (42, 68).
    EXPECT_EQ(shot.pixel(10 + 32, 200 - 100 - 32), qRgb(0, 200, 0));

    field->setStringValue("Version 2.0");
    window->orderFrontRegardless();
    EXPECT_TRUE(labelWithText(widget, "Version 2.0"));

    // Control-W is the Command-W the window knows.
    QKeyEvent ctrlW(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"));
    QCoreApplication::sendEvent(widget, &ctrlW);
    ASSERT_EQ(window->keys.size(), 1u);
    EXPECT_EQ(window->keys[0].type, 10);
    // The event's text is the control character 0x17, so the letter has to come from the key code.
    EXPECT_EQ(window->keys[0].characters, "w");
    EXPECT_EQ(window->keys[0].modifierFlags, 0x100000u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(widget->isVisible());

    // Closing it by its close control orders it out.
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(widget->isVisible());
    widget->close();
    EXPECT_FALSE(window->isVisible());
}

TEST(HostWindows, AWindowTheUserMovedStaysThereUntilCentredAgain) {
    auto window = std::make_shared<KeyWindow>("Moved", Rect{0, 0, 300, 200});
    current().windowServer().adopt(window);
    QWidget* widget = widgetTitled("Moved");
    ASSERT_TRUE(widget);
    window->center();
    window->makeKeyAndOrderFront();
    const QPoint centred = widget->pos();

    const QPoint moved = centred + QPoint(-40, 30);
    widget->move(moved);  // as the window system reports a drag
    // Ordering it front again, by either call, must not put the centred position back over the
    // user's.
    window->makeKeyAndOrderFront();
    window->orderFrontRegardless();
    EXPECT_EQ(widget->pos(), moved);

    window->orderOut();
    // Centring anew gives up the user's position, so the window returns to where it first stood.
    window->center();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(widget->pos(), centred);
}

// Control becomes the flag 0x100000 and Shift 0x20000, together 0x120000. With Control and W the
// text is a control character, so the letter is taken from the key, in upper case when Shift is
// down; Escape keeps its own character.
TEST(HostWindows, KeyEventsAsTheWindowModelSeesThem) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        const char* characters;
        std::uint64_t flags;
    } cases[] = {
        {Qt::Key_W, Qt::NoModifier, "w", "w", 0},
        {Qt::Key_W, Qt::ShiftModifier, "W", "W", 0x20000},
        {Qt::Key_W, Qt::ControlModifier, "\x17", "w", 0x100000},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, "\x17", "W", 0x120000},
        {Qt::Key_1, Qt::ControlModifier, "1", "1", 0x100000},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b", 0},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        const KeyEvent key = host::keyEventFor(event);
        EXPECT_EQ(key.characters, c.characters) << c.text.toStdString();
        EXPECT_EQ(key.modifierFlags, c.flags) << c.text.toStdString();
        EXPECT_EQ(key.type, 10);
    }
}

}  // namespace
}  // namespace platform
