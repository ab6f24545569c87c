// The connect statuses this data source reports to the agent (README.md
// tells the user what to do about each). 0 and -1 mean what they mean to
// every data source; the others are this one's own.
#pragma once

#include <cstdint>

namespace sane_source {

enum ConnectStatus : std::int32_t {
    kReady = 0,
    kNoScanner = -1,
    kStarting = 1,      // the first look for a scanner has not ended yet
    kBusy = 2,          // another program has the scanner open
    kAccessDenied = 3,  // no permission for the scanner's device
    kDeviceError = 4,   // the scanner failed to answer an open or a read (I/O error), and SANE lists it
    kNotAnswering = 5,  // the SANE backend has not returned for several reads
};

const char* describeStatus(std::int32_t status);

}  // namespace sane_source
