#include "controller/VantleCntlr.h"
#include "platform/foundation/files/path_string.h"
#include "platform/services/platform.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace {
constexpr int kMaxJunkLoginItems = 200;
}  // namespace

const std::array<const char*, 2> sAppIcon = {"kiv_osx", "kiv_osx_disable"};

std::shared_ptr<VantleCntlr> VantleCntlr::create() {
    std::shared_ptr<VantleCntlr> controller(new VantleCntlr());
    if (!controller->init()) return nullptr;
    return controller;
}

// The controller lives until the process ends; shutdown gives up its objects.
VantleCntlr::~VantleCntlr() = default;

VantleCntlr* VantleCntlr::init() {
    setAppleEvent();
    clearDeviceBtnStatus();

    const bool running = checkLaunchedMainApp();
    mScanModeNum = 0;
    mConnectStatusTimer = nullptr;
    mOpenAppStatus = running ? 1 : 0;

    mTargetAppAed = getTargetDescriptor();

    makeDefMenuItems();

    mStatusItem = systemStatusBar().statusItemWithLength(NSVariableStatusItemLength);

    auto menu = std::make_shared<Menu>("");
    mStartingAppPlugInScn = 0;
    mShowIcnLogInPC = 1;
    mAppState = 0;
    mModalFlag = 0;
    mStatusItemMenu = menu;

    mDammyImage = std::make_shared<Image>(Size{16.0, 16.0});

    showStatusIcon(mConnectErr);
    mStatusItem->setHighlightMode(true);
    mStatusItem->setMenu(mStatusItemMenu);

    std::optional<std::string> toolTip;
    if (auto driver = stringValue(Vantle_Utility::objectFromInfoDict("WQTwainDriverName")))
        toolTip = stringByDeletingPathExtension(*driver);
    mStatusItem->setToolTip(toolTip);

    mStatusItemMenu->setDelegate(this);
    mStatusItemMenu->setAutoenablesItems(false);

    createDefaultMenuItem();

    // One junk login item per call, until none is left. A System Events that
    // says it removed an item that stays would hold start-up here for ever:
    // past any plausible number of copies of the agent, stop asking.
    for (int removed = 0; removed < kMaxJunkLoginItems && deleteJunkLoginItem(); ++removed) {
    }

    checkAppDataPlist(false);

    setNotification();
    runTimer();
    return this;
}

void VantleCntlr::showStatusIcon(std::int32_t connectStatus) {
    if (!mStatusItem) return;
    mStatusItem->setImage(Image::imageNamed(sAppIcon[connectStatus == -1 ? 1 : 0]));
}

void VantleCntlr::connectOutlet(const std::string& name, const WindowPtr& window) {
    if (name == "mVersionPanel") mVersionPanel = std::dynamic_pointer_cast<Vantle_AboutWindow>(window);
}

void registerAgentClasses() {
    registerObjectClass("VantleCntlr", []() -> std::shared_ptr<InterfaceObject> { return VantleCntlr::create(); });
    registerWindowClass("Vantle_AboutWindow", [](std::string title, Rect frame) -> WindowPtr {
        return std::make_shared<Vantle_AboutWindow>(std::move(title), frame);
    });
}
