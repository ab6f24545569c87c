// One opening of the status menu with the companion not running, as a person
// clicking the tray icon causes it: menuNeedsUpdate trims the menu, reads and
// decodes the settings, and builds 20 job items with their composed images,
// every icon asked from the host's own sources (icon theme, MIME database,
// desktop entries, the default mailto handler). Beside it, the settings read
// alone (checkAppDataPlist without the menu).
//
// The world is the model desktop with the host's workspace in place of the
// model's; the XDG folders are the benchmark's own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "allocation_counter.h"
#include "bench_world.h"
#include "platform/host/host_services.h"
#include "platform/host/status_item/dbus_menu.h"
#include "platform/host/status_item/menu_presenter.h"
#include "platform/host/status_item/menu_publisher.h"
#include "settings_store.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr int kJobs = 20;

// The model desktop, but icons and applications come from the host.
class HostIconsPlatform final : public Platform {
public:
    explicit HostIconsPlatform(model::ModelPlatform& model)
        : model_(model), workspace_(host::makeWorkspace(model.folders())) {}
    RunLoop& runLoop() override { return model_.runLoop(); }
    Application& application() override { return model_.application(); }
    Workspace& workspace() override { return *workspace_; }
    ProcessManager& processManager() override { return model_.processManager(); }
    StatusBar& statusBar() override { return model_.statusBar(); }
    AlertPresenter& alertPresenter() override { return model_.alertPresenter(); }
    WindowServer& windowServer() override { return model_.windowServer(); }
    SystemInfo& systemInfo() override { return model_.systemInfo(); }
    CodeLoader& codeLoader() override { return model_.codeLoader(); }
    EventTransport& eventTransport() override { return model_.eventTransport(); }
    const FolderMap& folderMap() const override { return model_.folderMap(); }
    int runMainLoop() override { return 0; }

private:
    model::ModelPlatform& model_;
    std::unique_ptr<Workspace> workspace_;
};

void writePng(const std::string& path, QRgb rgb) {
    fs::create_directories(fs::path(path).parent_path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(rgb);
    image.save(QString::fromStdString(path), "PNG");
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Jobs of every function type, with and without the button badge.
companion::Settings twentyJobs(const std::string& root) {
    companion::Settings s;
    const std::string appWithIcon = root + "/apps/Painter.app";
    writeFile(appWithIcon + "/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIconFile</key>"
              "<string>Painter.png</string></dict></plist>");
    writePng(appWithIcon + "/Contents/Resources/Painter.png", 0xFFC02020);
    writeFile(root + "/Applications/Printer.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    writePng(root + "/images/job.png", 0xFF2020C0);
    for (int i = 0; i < kJobs; ++i) {
        companion::Job job;
        job.title = "Scan job " + std::to_string(i + 1);
        job.number = i + 1;
        job.buttonState = i % 2 == 0 ? 1 : 2;
        job.functionType = i % 5;
        if (job.functionType == 2) job.iconPath = "Printer";
        if (job.functionType == 3) job.iconPath = appWithIcon;
        if (job.functionType == 4) job.iconPath = root + "/images/job.png";
        s.jobs.push_back(std::move(job));
    }
    return s;
}

struct Opening {
    bench::BenchWorld world;
    std::unique_ptr<HostIconsPlatform> platform;
    std::shared_ptr<VantleCntlr> agent;
    std::string why;

    Opening() {
        if (!world.ready()) {
            why = "the model world could not be made";
            return;
        }
        platform = std::make_unique<HostIconsPlatform>(world.model());
        install(platform.get());
        const std::string root = world.model().folders().root();
        if (!companion::saveSettings(world.settingsFile(), twentyJobs(root), &why)) return;
        agent = world.startAgent();
        if (!agent) why = "the agent did not start";
    }
    ~Opening() { install(&world.model()); }
};

void menuOpening(benchmark::State& state) {
    Opening o;
    if (!o.agent) {
        state.SkipWithError(o.why.c_str());
        return;
    }
    Menu& menu = *o.agent->mStatusItemMenu;
    o.agent->menuNeedsUpdate(menu);
    if (menu.numberOfItems() != 5 + kJobs + 1) {
        state.SkipWithError("the menu does not hold the fixed items and the 20 jobs");
        return;
    }
    bench::startCountingAllocations();
    for (auto _ : state) o.agent->menuNeedsUpdate(menu);
    state.counters["allocs_per_opening"] =
        benchmark::Counter(static_cast<double>(bench::stopCountingAllocations()), benchmark::Counter::kAvgIterations);
}

// The same opening as each presentation shows it. XEmbed: the delegate's
// update and the Qt menu built and laid out (the popup itself waits for the
// person). dbusmenu: the host's AboutToShow and its GetLayout that follows,
// answered in process (the bus's own transfer left out).
void xembedOpening(benchmark::State& state) {
    Opening o;
    if (!o.agent) {
        state.SkipWithError(o.why.c_str());
        return;
    }
    Menu& menu = *o.agent->mStatusItemMenu;
    for (auto _ : state) {
        menu.willOpen();
        host::BuiltMenu built = host::buildQMenu(menu);
        built.menu->adjustSize();
        benchmark::DoNotOptimize(built.menu->sizeHint());
    }
}

void dbusMenuOpening(benchmark::State& state) {
    Opening o;
    if (!o.agent) {
        state.SkipWithError(o.why.c_str());
        return;
    }
    auto driver = host::makeRunLoopDriver();
    // The host's opening refreshes at once here (the item's own thread hands
    // it to the agent's in the agent).
    host::MenuPublisher* publisher = nullptr;
    host::DBusMenuExporter exporter({[&] { publisher->refresh(); }, {}});
    host::MenuPublisher agentSide(*driver, [&](const host::PublishedMenu& m) { exporter.publish(m); });
    publisher = &agentSide;
    agentSide.setMenu(o.agent->mStatusItemMenu);
    for (auto _ : state) {
        exporter.AboutToShow(0);
        host::DBusMenuLayoutItem layout;
        exporter.GetLayout(0, -1, {}, layout);
        if (layout.children.size() != 5 + kJobs + 1) {
            state.SkipWithError("the layout does not hold the fixed items and the 20 jobs");
            return;
        }
    }
}

void settingsReadAlone(benchmark::State& state) {
    Opening o;
    if (!o.agent) {
        state.SkipWithError(o.why.c_str());
        return;
    }
    for (auto _ : state) o.agent->checkAppDataPlist(false);
}

}  // namespace

int main(int argc, char** argv) {
    // The desktop's applications and handlers are the benchmark's own.
    platform::testing::TempFolder xdg;
    setenv("XDG_DATA_HOME", (xdg.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (xdg.path() + "/config").c_str(), 1);
    writeFile(xdg.path() + "/data/applications/bench-mail.desktop",
              "[Desktop Entry]\nType=Application\nName=Bench Mail\nExec=true %u\nIcon=x-office-address-book\n"
              "MimeType=x-scheme-handler/mailto;\n");
    writeFile(xdg.path() + "/config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=bench-mail.desktop\n");
    // The platform keeps no answer from files younger than a few seconds
    // (the desktop's database may not have seen them yet): let them settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    benchmark::RegisterBenchmark("MenuOpening/TwentyJobs", menuOpening)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MenuOpening/XEmbedTwentyJobs", xembedOpening)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MenuOpening/DBusMenuTwentyJobs", dbusMenuOpening)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MenuOpening/SettingsReadAlone", settingsReadAlone)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
