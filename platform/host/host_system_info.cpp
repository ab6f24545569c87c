// Gestalt: only the system version is answered.
#include "platform/host/host_services.h"

namespace platform::host {

namespace {

class HostSystemInfo final : public SystemInfo {
public:
    OSErr gestalt(OSType selector, std::int32_t* response) override {
        // The selector is tested before the pointer: an unknown selector with a null response
        // gives gestaltUndefSelectorErr, not paramErr. Neither error path writes to the response.
        if (selector != fourCC("sysv")) return gestaltUndefSelectorErr;
        if (!response) return paramErr;
        *response = kReportedSystemVersion;
        return noErr;
    }
};

}  // namespace

std::unique_ptr<SystemInfo> makeSystemInfo() {
    return std::make_unique<HostSystemInfo>();
}

}  // namespace platform::host
