// The controller: the one object that holds the agent's run-time state and
// plays every role the platform asks for (application delegate, menu
// delegate and item target, poll-timer target, event handler).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "about/Vantle_AboutWindow.h"
#include "platform/foundation/core/run_loop.h"
#include "platform/foundation/events/apple_event_descriptor.h"
#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/menu.h"
#include "platform/foundation/ui/status_item.h"
#include "platform/services/interface_loader.h"

// Status icon by connect status: index 1 exactly when it is -1.
extern const std::array<const char*, 2> sAppIcon;
// Title keys of the fixed items (tags 101 to 103) and of the default jobs
// (slot i takes entry 2i; slot 3 takes entry 7 when "iPhoto" is missing).
extern const std::array<const char*, 3> sDefaultMenuStrings;
extern const std::array<const char*, 8> sCustomMenuStrings;
// Badge image names for button status 1, 2 and 4; an empty name draws none.
extern const std::array<const char*, 3> sButtonStrings;

// One job of the companion's settings, as the menu builder reads it.
struct JobEntry {
    std::int32_t btnState = -1;
    std::int32_t funcType = -1;
    platform::ObjectPtr funcIcnsPath;  // expected to be a string; anything else counts as absent
    std::optional<std::string> title;
    std::int32_t num = 0;
};

class VantleCntlr final : public platform::InterfaceObject,
                          public platform::ApplicationDelegate,
                          public platform::MenuDelegate,
                          public std::enable_shared_from_this<VantleCntlr> {
public:
    // The object the main interface file creates; null when init fails.
    static std::shared_ptr<VantleCntlr> create();
    ~VantleCntlr() override;

    // Start-up.
    VantleCntlr* init();

    // Interface file.
    void connectOutlet(const std::string& name, const platform::WindowPtr& window) override;
    platform::ApplicationDelegate* asApplicationDelegate() override { return this; }
    void awakeFromNib() override;

    // Shutdown and workspace notifications.
    void setNotification();
    void removeNotification();
    void applicationWillTerminate(const platform::Notification& notification) override;
    void didTerminateApp(const platform::Notification& notification);
    void willPowerOff(const platform::Notification& notification);
    void wakeUp(const platform::Notification& notification);
    void sleep(const platform::Notification& notification);

    // Companion location and launch.
    bool checkLaunchedMainApp();
    bool launchMainApp();
    std::int32_t showAlert();
    platform::AppleEventDescriptorPtr getTargetDescriptor();

    // Events to and from the companion.
    void setAppleEvent();
    void transConnectInfo(std::int16_t connectStatus, std::uint32_t btnStatus, std::uint32_t appStatus);
    void transAppDataCheck(bool flag);
    void transCloseAppInfo();
    void transAppActiveWindowInfo();
    void transVersionPanelInfo();
    void transScanInfo(std::int32_t jobNumber);
    void handleCheckStatus(const platform::AppleEvent& event, platform::AppleEvent& reply);
    void handleButtonAction(const platform::AppleEvent& event, platform::AppleEvent& reply);

    // Polling.
    void runTimer();
    void terminateTimer();
    void clearDeviceBtnStatus();
    void checkConnectStatus(platform::Timer& timer);
    void checkScannerAction(std::int32_t connectStatus, std::uint32_t btnStatus);

    // Settings file.
    void checkAppDataPlist(bool createMenu);
    void createCustomMenuItem(const platform::ObjectPtr& settings, bool createMenu);
    // The job list read with its running values.
    static std::vector<JobEntry> readJobEntries(const platform::Array& jobs);

    // Menu.
    void makeDefMenuItems();
    void createDefaultMenuItem();
    void menuNeedsUpdate(platform::Menu& menu) override;

    // Menu item icons.
    platform::ImagePtr createFuncItemIcon(std::int32_t funcType, const platform::ObjectPtr& appPath);
    void setJobMenuImg(platform::MenuItem* item, bool isFoaMenu, std::int32_t btnStatus,
                       const platform::ImagePtr& funcImg);

    // Menu commands.
    void selectedAction(platform::MenuItem& sender);

    // About panel.
    void openVersionPanel();

    // Login item policy.
    bool checkLoginItem();
    bool deleteJunkLoginItem();
    void loginEntry(const std::optional<std::string>& path, bool addEntry);

    // The state record, in declaration order.
    std::shared_ptr<Vantle_AboutWindow> mVersionPanel;
    platform::MenuPtr mStatusItemMenu;
    platform::StatusItemPtr mStatusItem;
    std::uint8_t mStartingAppPlugInScn = 0;
    std::uint8_t mShowIcnLogInPC = 0;
    std::uint8_t mModalFlag = 0;
    std::uint8_t mOpenAppStatus = 0;
    std::int32_t mConnectErr = 0;
    std::uint32_t mButtonStatus = 0;
    std::uint32_t mAppState = 0;
    std::int32_t mScanModeNum = 0;
    std::shared_ptr<platform::Timer> mConnectStatusTimer;
    platform::ImagePtr mDammyImage;
    platform::AppleEventDescriptorPtr mTargetAppAed;
    platform::MenuItemPtr mDefFoaMItem;
    platform::MenuItemPtr mDef01MItem;
    platform::MenuItemPtr mDef0301MItem;
    platform::MenuItemPtr mDef0302MItem;

private:
    VantleCntlr() = default;
    // Sends one event to the companion; false when nothing could be sent.
    bool sendToCompanion(platform::AEEventClass eventClass, platform::AEEventID eventID,
                         const std::vector<std::pair<platform::AEKeyword, platform::AppleEventDescriptorPtr>>& params,
                         platform::AESendMode mode, long timeOut, platform::AppleEventDescriptorPtr* reply);
    void showStatusIcon(std::int32_t connectStatus);
    // A new item titled `title` whose choice runs selectedAction.
    platform::MenuItemPtr makeMenuItem(const std::string& title);
    static std::string localizedTitle(const std::string& key);
    // The job items from position `first` on, then the job separator.
    void insertJobItems(const platform::Array& jobs, std::size_t first);
    void insertDefaultJobItems(std::size_t first);
    void insertJobSeparator(std::size_t first);
};

// Registers the agent's classes with the interface loader.
void registerAgentClasses();
