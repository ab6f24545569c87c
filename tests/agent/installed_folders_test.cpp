// The data source installed with the system, behind the user's own copy.
#include <fstream>

#include "agent_world.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

namespace agent_test {
namespace {

// Installs a second data source in the system-wide folder and checks which copy
// Vantle_Utility::dsButtonStatusCheck reads. The return value tells them apart: 42 comes from the
// function registered here, and the scripted scanner's connectStatus from the user's copy.
constexpr std::int32_t kSystemCopyStatus = 42;

extern "C" std::int32_t installedButtonStatus(std::uint32_t* button, std::uint32_t*) {
    *button = 3;
    return kSystemCopyStatus;
}

class InstalledFolders : public AgentWorld {
protected:
    std::string installedDataSource() {
        return w().folders().systemRoot() + "/Library/Image Capture/TWAIN Data Sources/Scripted Scanner.ds";
    }
    void installSystemCopy() {
        // CFBundleExecutable must match the file name below, as it tells which file in
        // Contents/MacOS is the executable.
        writeInfoPlist(installedDataSource(), {{"CFBundleExecutable", "Installed"}});
        const std::string executable = installedDataSource() + "/Contents/MacOS/Installed";
        std::ofstream(executable) << "";
        // The file itself is empty. Registering its path with the loader is what supplies
        // GetZKButtonStatus.
        w().loader().registerLibrary(executable,
                                     {{"GetZKButtonStatus", reinterpret_cast<void*>(&installedButtonStatus)}});
    }
    std::int32_t read() {
        std::uint32_t button = 0, usb = 0;
        return Vantle_Utility::dsButtonStatusCheck(&button, &usb);
    }
};

TEST_F(InstalledFolders, TheSystemsDataSourceServesWhenTheUserHasNone) {
    installSystemCopy();
    EXPECT_EQ(read(), kSystemCopyStatus);
}

TEST_F(InstalledFolders, TheUsersOwnDataSourceComesFirst) {
    installSystemCopy();
    installScanner();
    // Any value other than 42 would do; it shows that the user's copy answered although both are
    // installed.
    scanner.connectStatus = -7;
    EXPECT_EQ(read(), -7);
    EXPECT_EQ(scanner.calls, 1);
}

}  // namespace
}  // namespace agent_test
