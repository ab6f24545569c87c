// Status menus as Qt menus: what they hold, how images are drawn, and the
// order of events when one is opened and an item chosen.
#include <gtest/gtest.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "platform/host/host_services.h"
#include "platform/host/status_item/menu_presenter.h"
#include "tests/host/host_test_support.h"

namespace platform {
namespace {

using host::testing::spinUntil;

// Checks the Qt menu built from a Menu model, the path from a key press to an item's action, and
// the run loop that path depends on. The building tests read back the QMenu's actions, or grab the
// menu into an image and measure its coloured areas. The choosing test queues its key presses
// first, because presentMenu() returns after the menu has closed; a Recorder delegate and the
// items' action note the run loop mode they are called in. The last two tests cover the loop's
// clocks and timers.
ImagePtr wideImage() {
    QImage pixels(37, 16, QImage::Format_ARGB32);
    pixels.fill(qRgb(0, 0, 255));
    for (int y = 0; y < 16; ++y) pixels.setPixel(36, y, qRgb(255, 0, 0));
    return std::make_shared<Image>(std::move(pixels), std::string());
}

MenuItemPtr item(const std::string& title, std::int32_t tag, MenuItem::Action action = {}) {
    auto i = std::make_shared<MenuItem>(title, std::move(action), "");
    i->setTag(tag);
    return i;
}

TEST(HostMenu, HoldsTheModelsItems) {
    Menu menu("m");
    menu.addItem(item("Alpha", 1));
    menu.addItem(MenuItem::separatorItem());
    auto disabled = item("Beta", 2);
    disabled->setEnabled(false);
    menu.addItem(disabled);
    auto bold = item("plain", 3);
    // The plain and attributed titles differ on purpose, so finding "Gamma" below shows that the
    // attributed one wins.
    bold->setAttributedTitle(AttributedString{"Gamma", Font::boldSystemFontOfSize(0)});
    menu.addItem(bold);
    auto sized = item("Delta", 4);
    sized->setAttributedTitle(AttributedString{"Delta", Font::menuBarFontOfSize(20)});
    menu.addItem(sized);

    const host::BuiltMenu built = host::buildQMenu(menu);
    const QList<QAction*> actions = built.menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "Alpha");
    EXPECT_EQ(actions[0]->data().toInt(), 1);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Beta");
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[3]->text(), "Gamma");
    EXPECT_TRUE(actions[3]->font().bold());
    EXPECT_EQ(actions[4]->font().pixelSize(), 20);
    EXPECT_FALSE(actions[4]->font().bold());
    EXPECT_EQ(built.itemFor(actions[3]), bold);
    // The separator is an item in the model too, but looking up its action gives null, so a caller
    // of itemFor() has to allow for that.
    EXPECT_EQ(built.itemFor(actions[1]), nullptr);
}

// The bounding box of the pixels close to `colour`.
QRect areaOf(const QImage& image, QRgb colour) {
    // Uniting a null rectangle with a pixel gives that pixel, so the first match starts the box.
    // With no match the box stays empty, which the greyed-image test relies on.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel may differ by up to 39. Pure blue (0, 0, 255) still matches (10, 10,
            // 230), but not a grey such as (128, 128, 128).
            if (std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
                std::abs(qBlue(p) - qBlue(colour)) < 40)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

TEST(HostMenu, DrawsAWideImageAtItsRealSize) {
    Menu menu("m");
    auto withImage = item("Job", 1);
    withImage->setImage(wideImage());
    menu.addItem(withImage);
    menu.addItem(item("Quit", 2));

    const host::BuiltMenu built = host::buildQMenu(menu);
    // The menu has not been shown, so it is given its proper size here before grab() renders it.
    built.menu->adjustSize();
    const QImage shot = built.menu->grab().toImage();
    const QRect blue = areaOf(shot, qRgb(0, 0, 255));
    const QRect red = areaOf(shot, qRgb(255, 0, 0));
    // The image is 37 pixels wide: columns 0 to 35 are blue, which makes 36, and column 36 is red.
    // Any scaling or cropping would change one of the two sizes.
    EXPECT_EQ(blue.size(), QSize(36, 16)) << "menu " << shot.width() << "x" << shot.height();
    EXPECT_EQ(red.size(), QSize(1, 16));
    // QRect::right() is the last column inside the box, so the red column must start one further
    // on, with no gap.
    EXPECT_EQ(red.left(), blue.right() + 1);
    // The rows stay about as tall as the image, not as the image is wide.
    EXPECT_LT(built.menu->actionGeometry(built.menu->actions()[0]).height(), 30);
}

TEST(HostMenu, DrawsADisabledItemsImageGreyed) {
    Menu menu("m");
    auto disabled = item("Job", 1);
    disabled->setImage(wideImage());
    disabled->setEnabled(false);
    menu.addItem(disabled);

    const host::BuiltMenu built = host::buildQMenu(menu);
    built.menu->adjustSize();
    const QImage shot = built.menu->grab().toImage();
    EXPECT_TRUE(areaOf(shot, qRgb(0, 0, 255)).isEmpty());
    EXPECT_TRUE(areaOf(shot, qRgb(255, 0, 0)).isEmpty());
}

// Presses keys in the menu once it is up, as a person would.
void chooseWithKeys(std::vector<int> keys) {
    // The timer fires from the event loop that runs while the menu is open. It captures the keys
    // by value because the call that queued it has returned by then, and it queues itself again
    // until a popup exists.
    QTimer::singleShot(0, [keys] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) {
            chooseWithKeys(keys);  // not up yet
            return;
        }
        // The events go straight to the same popup one after another, so a key that closes the
        // menu belongs at the end of the list.
        for (int key : keys) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(popup, &press);
        }
    });
}

// Notes the mode in which the menu asks for its update and changes a title at that moment, which
// shows whether the change reaches the open menu. It keeps a reference to the loop, so the driver
// must outlive it, and the menu needs at least two items.
class Recorder final : public MenuDelegate {
public:
    explicit Recorder(const RunLoop& loop) : loop_(loop) {}
    void menuNeedsUpdate(Menu& menu) override {
        modeWhenUpdated = loop_.currentMode();
        menu.itemAtIndex(1)->setTitle("Beta (updated)");
        ++updates;
    }
    RunLoopMode modeWhenUpdated = RunLoopMode::Default;
    int updates = 0;

private:
    const RunLoop& loop_;
};

TEST(HostMenu, ChoiceRunsAfterTheMenuClosedAndTrackingEnded) {
    auto driver = host::makeRunLoopDriver();
    Recorder recorder(driver->runLoop());
    // Empty means that no action has run, which a plain mode value could not express.
    std::optional<RunLoopMode> modeInAction;
    bool popupGoneInAction = false;
    auto menu = std::make_shared<Menu>("m");
    menu->setDelegate(&recorder);
    const auto act = [&](MenuItem&) {
        modeInAction = driver->runLoop().currentMode();
        popupGoneInAction = QApplication::activePopupWidget() == nullptr;
    };
    menu->addItem(item("Alpha", 1, act));
    menu->addItem(item("Beta", 2, act));

    // Nothing is selected when the menu opens: the first Down selects Alpha, the second Beta, and
    // Return chooses it, hence tag 2 below.
    chooseWithKeys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    const MenuItemPtr chosen = host::presentMenu(*driver, menu, QPoint(10, 10));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->tag(), 2);
    EXPECT_EQ(chosen->title(), "Beta (updated)");
    EXPECT_EQ(recorder.updates, 1);
    EXPECT_EQ(recorder.modeWhenUpdated, RunLoopMode::EventTracking);
    EXPECT_EQ(modeInAction, RunLoopMode::Default);
    EXPECT_TRUE(popupGoneInAction);

    // Dismissed: nothing runs.
    modeInAction.reset();
    chooseWithKeys({Qt::Key_Escape});
    EXPECT_EQ(host::presentMenu(*driver, menu, QPoint(10, 10)), nullptr);
    EXPECT_FALSE(modeInAction);
    // The delegate was asked again for the second opening, although that one ended without a
    // choice.
    EXPECT_EQ(recorder.updates, 2);
}

// A timer's deadline must not move when someone sets the system's time, so
// the timers run on the monotonic clock; only the date reads the wall clock.
TEST(HostRunLoop, TimersRunOnTheMonotonicClockTheDateOnTheWallClock) {
    auto driver = host::makeRunLoopDriver();
    const RunLoop& loop = driver->runLoop();
    timespec monotonic{};
    timespec wall{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // On Linux the monotonic clock counts roughly from boot and the wall clock from 1970, so a
    // tolerance of one second absorbs the delay between readings and still tells them apart.
    const double loopNow = loop.now();
    const double date = loop.secondsSince1970();
    EXPECT_NEAR(loopNow, static_cast<double>(monotonic.tv_sec) + static_cast<double>(monotonic.tv_nsec) * 1e-9, 1.0);
    EXPECT_NEAR(date, static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) * 1e-9, 1.0);
}

TEST(HostRunLoop, TimersFireOnTheirClockOnlyInTheirMode) {
    auto driver = host::makeRunLoopDriver();
    RunLoop& loop = driver->runLoop();
    const double start = loop.now();
    double firedAt = 0;
    // The callback reads the same clock as start, so the difference is the real delay; 0 stands
    // for not fired yet.
    loop.scheduledTimer(0.05, false, [&](Timer&) { firedAt = loop.now(); });
    ASSERT_TRUE(spinUntil([&] { return firedAt > 0; }, 2000));
    EXPECT_GE(firedAt - start, 0.05);

    bool ranDuringTracking = false;
    bool ran = false;
    {
        // The scope holds the loop in tracking mode until the closing brace. Both performs are due
        // at once, so the mode alone decides which may run.
        RunLoop::ModeScope tracking(loop, RunLoopMode::EventTracking);
        loop.performAfterDelay(0, {RunLoopMode::Default}, [&] { ran = true; });
        loop.performAfterDelay(0, {RunLoopMode::EventTracking}, [&] { ranDuringTracking = true; });
        ASSERT_TRUE(spinUntil([&] { return ranDuringTracking; }, 2000));
        // The predicate is never true, so this keeps the loop turning for 50 ms more and gives a
        // wrongly admitted default-mode perform time to show itself.
        spinUntil([] { return false; }, 50);
        EXPECT_FALSE(ran);
    }
    EXPECT_TRUE(spinUntil([&] { return ran; }, 2000)) << "a default-mode perform runs once tracking ends";
}

}  // namespace
}  // namespace platform
