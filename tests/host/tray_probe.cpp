// A tiny tray application on the host backend, driven by the screen tests.
// It shows a solid magenta 22x22 status item whose menu holds "Alpha" (tag 1),
// "Beta" (tag 2), a separator and "Gamma" (tag 3), and reports on stdout, one
// line each:
//   ready                    the status item is set up
//   timer-fired              a run-loop timer fired on the wall clock
//   menu-opened              the menu's delegate was asked to update it
//   ticks-during-menu N      default-mode timer ticks while the menu was open
//   chosen TAG               an item's action ran (then the probe quits)
//   will-terminate           the application delegate heard of the end
// With --wide-image, "Alpha" carries a 37x16 image (blue with a red right edge).
#include <QImage>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/services/backends.h"
#include "platform/services/platform.h"

namespace {

using namespace platform;

void report(const std::string& line) {
    std::cout << line << std::endl;
}

ImagePtr solidImage(int width, int height, QRgb colour) {
    QImage pixels(width, height, QImage::Format_ARGB32);
    pixels.fill(colour);
    return std::make_shared<Image>(std::move(pixels), std::string());
}

ImagePtr wideImage() {
    QImage pixels(37, 16, QImage::Format_ARGB32);
    pixels.fill(qRgb(0, 0, 255));
    for (int y = 0; y < 16; ++y) pixels.setPixel(36, y, qRgb(255, 0, 0));
    return std::make_shared<Image>(std::move(pixels), std::string());
}

class Probe final : public MenuDelegate, public ApplicationDelegate {
public:
    explicit Probe(bool wide) : wide_(wide) {}

    void start() {
        NSApp().setDelegate(this);
        item_ = systemStatusBar().statusItemWithLength(NSVariableStatusItemLength);
        item_->setImage(solidImage(22, 22, qRgb(255, 0, 255)));
        item_->setToolTip("tray probe");
        item_->setHighlightMode(true);

        menu_ = std::make_shared<Menu>("probe");
        menu_->setDelegate(this);
        const char* titles[] = {"Alpha", "Beta", "Gamma"};
        for (int i = 0; i < 3; ++i) {
            if (i == 2) menu_->addItem(MenuItem::separatorItem());
            auto item = std::make_shared<MenuItem>(
                titles[i], [this](MenuItem& chosen) { choose(chosen); }, "");
            item->setTag(i + 1);
            menu_->addItem(item);
        }
        if (wide_) menu_->itemAtIndex(0)->setImage(wideImage());
        item_->setMenu(menu_);

        current().runLoop().scheduledTimer(0.05, false, [](Timer&) { report("timer-fired"); });
        ticker_ = current().runLoop().scheduledTimer(0.05, true, [this](Timer&) { ++ticks_; });
        report("ready");
    }

    void menuNeedsUpdate(Menu& /*menu*/) override {
        ticksAtOpen_ = ticks_;
        report("menu-opened");
    }

    void applicationWillTerminate(const Notification& n) override {
        if (n.name == "NSApplicationWillTerminateNotification") report("will-terminate");
    }

private:
    void choose(MenuItem& chosen) {
        report("ticks-during-menu " + std::to_string(ticks_ - ticksAtOpen_));
        report("chosen " + std::to_string(chosen.tag()));
        NSApp().terminate(nullptr);
    }

    bool wide_;
    StatusItemPtr item_;
    MenuPtr menu_;
    std::shared_ptr<Timer> ticker_;
    long ticks_ = 0;
    long ticksAtOpen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto host = makeHostPlatform(argc, argv);
    install(host.get());
    const bool wide = argc > 1 && std::strcmp(argv[1], "--wide-image") == 0;
    Probe probe(wide);
    probe.start();
    const int status = host->runMainLoop();
    install(nullptr);
    return status;
}
