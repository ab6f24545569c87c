// The SANE work of the data source: finding scanners and reading their
// buttons, each read an open, a few option reads and a close, so the
// scanner is never held between reads. Runs on one thread only; SANE
// must have been initialised (sane_init) on it.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "press_tracker.h"

namespace sane_source {

// Opens, reads every button option, closes. `extra` names further options
// read as buttons (the settings' extra-buttons).
ButtonRead readButtons(const std::string& saneName, std::span<const std::string> extra = {});

// Called for every option of an open device with its descriptor, the
// verdict on it and, for a button that could be read, its status (0 when
// not pressed); `read` is false when it was not read.
using OptionVisitor = std::function<void(int index, const SANE_Option_Descriptor&, bool button, const char* reason,
                                         bool read, std::uint32_t pressed, const std::string& value)>;
// Opens the device and walks its options; the open's status back (kReady
// when it opened).
std::int32_t visitOptions(const std::string& saneName, std::span<const std::string> extra, const OptionVisitor& visit);

// The SANE names of the local devices, in SANE's order.
std::vector<std::string> localDevices();

// What opening a device told: its status and whether it has button options.
struct Probe {
    std::int32_t status = 0;
    bool hasButtons = false;
};
using ProbeFn = std::function<Probe(const std::string& saneName)>;

struct Choice {
    std::string device;       // empty: none
    bool hasButtons = false;  // false: chosen for want of another, still looked for
};

// The device to watch: the one named by `wanted` when it is there; else,
// among all devices (or, when `wanted` is set, those whose names extend it:
// "genesys" for "genesys:libusb:001:004"), the first whose probe finds
// button options (a device that cannot be opened counts only when no other
// has buttons). Candidates after the chosen one are not probed.
Choice chooseDevice(const std::vector<std::string>& devices, const std::string& wanted, const ProbeFn& probe);

std::int32_t statusOfOpenFailure(SANE_Status status);

}  // namespace sane_source
