#include "platform/foundation/files/file_system.h"
#include "platform/services/code_loader.h"
#include "utility/Vantle_Utility.h"

using namespace platform;

GetZKButtonStatusFunc Vantle_Utility::sDSBtnFunctionCheck = nullptr;

GetZKButtonStatusFunc Vantle_Utility::dsBtnFunctionCheck() {
    if (sDSBtnFunctionCheck) return sDSBtnFunctionCheck;

    // Until the function is found, every read looks again, so a data source
    // installed while the agent runs is picked up without a restart.
    auto name = stringValue(objectFromInfoDict("WQDataSourceName"));
    if (!name) return sDSBtnFunctionCheck;
    const std::string path = "/Library/Image Capture/TWAIN Data Sources/" + *name;

    CFBundleRef bundle = CFBundleCreate(fileURLWithPath(path));
    if (!bundle) return nullptr;
    if (!CFBundleLoadExecutable(bundle)) return nullptr;
    sDSBtnFunctionCheck =
        reinterpret_cast<GetZKButtonStatusFunc>(CFBundleGetFunctionPointerForName(bundle, "GetZKButtonStatus"));
    return sDSBtnFunctionCheck;
}

std::int32_t Vantle_Utility::dsButtonStatusCheck(std::uint32_t* buttonStatus, std::uint32_t* usbLocIDPtr) {
    GetZKButtonStatusFunc function = dsBtnFunctionCheck();
    if (!function || !buttonStatus || !usbLocIDPtr) return -1;
    *buttonStatus = 0;
    *usbLocIDPtr = 0;
    return function(buttonStatus, usbLocIDPtr);
}
