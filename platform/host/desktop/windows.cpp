/*
 * Mirrors the program's model windows as Qt widgets. adopt gives a window its WindowWidget and
 * sets a change handler on it; each call of that handler runs refresh, which carries title, size,
 * place, views and visibility from the model to Qt. Input goes the other way: keys are offered to
 * the window as key equivalents, and closing the widget orders the window out. The model measures
 * from the lower left and Qt from the upper left, so both placement and view layout turn the
 * vertical axis round.
 */
#include "platform/host/desktop/windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/host/host_qt.h"
#include "platform/host/host_services.h"

namespace platform::host {

namespace {

// The screen the window model lays panels out on (see Window::center).
constexpr double kModelScreenWidth = 1280;
constexpr double kModelScreenHeight = 800;

// lround rounds halves away from zero, so 10.5 gives 11 and -10.5 gives -11; the clamp keeps a
// huge value within int.
int px(double points) {
    return static_cast<int>(std::lround(std::clamp(points, -16384.0, 16384.0)));
}

Qt::Alignment alignmentFor(int alignment) {
    switch (static_cast<TextAlignment>(alignment)) {
        case TextAlignment::Right:
            return Qt::AlignRight;
        case TextAlignment::Center:
            return Qt::AlignHCenter;
        default:
            return Qt::AlignLeft;
    }
}

// An image view shows a larger image scaled down to fit, never up.
QPixmap fitted(const QPixmap& pixmap, const QSize& room) {
    if (pixmap.isNull() || room.isEmpty() || (pixmap.width() <= room.width() && pixmap.height() <= room.height()))
        return pixmap;
    return pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

class WindowWidget final : public QWidget {
public:
    explicit WindowWidget(const WindowPtr& window) : window_(window) { setAttribute(Qt::WA_DeleteOnClose, false); }

    // Brings the widget in step with its window.
    void refresh(Window& window) {
        setWindowTitle(qstr(window.title()));
        const Rect& frame = window.frame();
        // Set before placeOnScreen, which reads width() and height(); at least one pixel even for
        // an empty frame.
        setFixedSize(std::max(px(frame.width), 1), std::max(px(frame.height), 1));
        // Placed only when asked to: a panel the user moved keeps its place.
        if (window.placementCount() != placementSeen_) {
            placementSeen_ = window.placementCount();
            placeOnScreen(frame);
        }
        refreshViews(window);
        if (!window.isVisible()) {
            hide();
            return;
        }
        if (!isVisible()) show();
        // Raised once per order to the front, so a change of text alone does not bring the window
        // forward. A hidden window returned above, leaving its count unseen until it is shown.
        if (window.orderFrontCount() != orderFrontSeen_) {
            orderFrontSeen_ = window.orderFrontCount();
            raise();
            if (window.isKeyWindow()) activateWindow();
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (const auto window = window_.lock(); window && window->performKeyEquivalent(keyEventFor(*event))) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        // The model has to learn of the close, or its next change would show the widget again.
        if (const auto window = window_.lock(); window && window->isVisible()) window->orderOut();
        event->accept();
    }

private:
    // The model places panels on a screen of its own size; keep their
    // relative place on ours.
    void placeOnScreen(const Rect& frame) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        // A 200 x 200 frame at (540, 500) has its centre at 0.5 across and 1 - 0.75 = 0.25 down;
        // on a 1920 x 1080 area at the origin its corner goes to (860, 170).
        const double centreX = (frame.x + frame.width / 2) / kModelScreenWidth;
        const double centreY = 1.0 - (frame.y + frame.height / 2) / kModelScreenHeight;  // origin at the top
        int x = area.x() + px(centreX * area.width() - frame.width / 2);
        int y = area.y() + px(centreY * area.height() - frame.height / 2);
        // right() is the last column inside, hence the + 1. The inner max keeps the bounds in
        // order when the window is wider than the area; it then starts at the left edge.
        x = std::clamp(x, area.x(), std::max(area.x(), area.right() + 1 - width()));
        y = std::clamp(y, area.y(), std::max(area.y(), area.bottom() + 1 - height()));
        // The window's own corner: move() places the frame's once the window
        // exists, the window's before, so a panel shown again would land a
        // title bar's height away from where it first was.
        setGeometry(x, y, width(), height());
    }

    struct Shown {
        View* view;
        QLabel* label;
    };

    void collect(View& view, double originX, double originTop, double parentHeight, std::vector<Shown>& out) {
        for (const auto& sub : view.subviews()) {
            if (!sub) continue;
            const Rect& f = sub->frame();
            const double left = originX + f.x;
            // In a parent 200 high, a view at y 150 with height 20 starts 30 below the parent's
            // top.
            const double top = originTop + (parentHeight - f.y - f.height);  // the model's origin is lower left
            if (dynamic_cast<ImageView*>(sub.get()) || dynamic_cast<TextField*>(sub.get())) {
                auto* label = new QLabel(this);
                label->setGeometry(px(left), px(top), std::max(px(f.width), 0), std::max(px(f.height), 0));
                out.push_back(Shown{sub.get(), label});
            }
            // Other kinds of view get no label, but their subviews are still visited. Parents come
            // before children, so a child's label lies on top.
            collect(*sub, left, top, f.height, out);
        }
    }

    void refreshViews(Window& window) {
        View* content = window.contentView();
        if (!content) return;
        std::vector<Shown> fresh;
        // Labels are made anew at each refresh, since views may have come or gone. The old view
        // pointers may be stale by now, so only the labels are touched.
        for (Shown& s : shown_) delete s.label;
        shown_.clear();
        collect(*content, 0, 0, window.frame().height, fresh);
        shown_ = std::move(fresh);
        for (const Shown& s : shown_) {
            if (auto* image = dynamic_cast<ImageView*>(s.view)) {
                s.label->setAlignment(Qt::AlignCenter);
                s.label->setPixmap(image->image() ? fitted(toPixmap(*image->image()), s.label->size()) : QPixmap());
            } else if (auto* text = dynamic_cast<TextField*>(s.view)) {
                s.label->setTextFormat(Qt::PlainText);
                s.label->setWordWrap(true);
                s.label->setFont(toQFont(text->font(), QApplication::font()));
                s.label->setAlignment(alignmentFor(text->alignment()) | Qt::AlignTop);
                s.label->setText(qstr(text->stringValue()));
            }
            // A child added to a widget already on screen stays hidden until shown.
            s.label->show();
        }
    }

    // Weak, since a window kept alive by its widget would keep its change handler, and so the
    // widget, for good.
    std::weak_ptr<Window> window_;
    std::vector<Shown> shown_;
    int orderFrontSeen_ = 0;
    int placementSeen_ = -1;  // the first refresh places the window
};

// Lives as long as its window (the window's change handler holds it).
struct WidgetHolder {
    QPointer<WindowWidget> widget;
    ~WidgetHolder() {
        // Deferred, as the window may end while the widget is still handling an event.
        if (widget) widget->deleteLater();
    }
};

class HostWindowServer final : public WindowServer {
public:
    ~HostWindowServer() override {
        // The holders' QPointers turn null here, so a later change handler call does nothing.
        for (const QPointer<WindowWidget>& w : widgets_) delete w.data();
    }

    void adopt(const WindowPtr& window) override {
        if (!window) return;
        auto holder = std::make_shared<WidgetHolder>();
        holder->widget = new WindowWidget(window);
        std::erase_if(widgets_, [](const QPointer<WindowWidget>& w) { return w.isNull(); });
        widgets_.push_back(holder->widget);
        window->setChangeHandler([holder](Window& changed) {
            if (holder->widget) holder->widget->refresh(changed);
        });
        holder->widget->refresh(*window);
    }

private:
    std::vector<QPointer<WindowWidget>> widgets_;
};

}  // namespace

std::unique_ptr<WindowServer> makeWindowServer() {
    return std::make_unique<HostWindowServer>();
}

KeyEvent keyEventFor(const QKeyEvent& event) {
    KeyEvent key;
    key.type = event.type() == QEvent::KeyRelease ? 11 : 10;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    // Control plays the part of Command, so Ctrl+Shift+C arrives as "C" with the command and shift
    // masks.
    if (modifiers.testFlag(Qt::ControlModifier)) key.modifierFlags |= kCommandKeyMask;
    if (shift) key.modifierFlags |= kShiftKeyMask;
    if (modifiers.testFlag(Qt::AltModifier)) key.modifierFlags |= kAlternateKeyMask;
    const int code = event.key();
    if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        // With Control held, text() holds a control character instead.
        const char letter = static_cast<char>((shift ? 'A' : 'a') + (code - Qt::Key_A));
        key.characters = std::string(1, letter);
    } else {
        key.characters = event.text().toStdString();
    }
    return key;
}

}  // namespace platform::host
