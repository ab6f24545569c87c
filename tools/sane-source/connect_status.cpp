/*
 * Turns a connect status code into a fixed English phrase. The phrases are string literals, so a
 * caller may keep the pointer and must not free it; a value outside the enum gives "unknown", not
 * null.
 */
#include "connect_status.h"

namespace sane_source {

const char* describeStatus(std::int32_t status) {
    switch (status) {
        case kReady:
            return "ready";
        case kNoScanner:
            return "no scanner";
        case kStarting:
            return "looking for a scanner";
        case kBusy:
            return "busy: another program has the scanner open";
        case kAccessDenied:
            return "access denied: no permission for the scanner's device";
        case kDeviceError:
            return "device error: the scanner did not answer an open or a read";
        case kNotAnswering:
            return "not answering: the SANE backend has not returned";
        default:
            return "unknown";
    }
}

}  // namespace sane_source
