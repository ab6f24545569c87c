/*
 * Lists local SANE scanners, picks the one to watch and reads which of its buttons are pressed.
 * readButtons and visitOptions take the same path: open the device, get the option count, walk the
 * options from 1, let judgeOption pick out the buttons, read their values and turn them into
 * button codes with pressedButton. The handle sits in a local guard, so each return closes it.
 * Nothing is kept between calls, and chooseDevice learns about devices only through the probe it
 * is given.
 */
#include "sane_device.h"

#include <array>
#include <cstring>

#include "button_options.h"
#include "connect_status.h"

namespace sane_source {

namespace {

// Ties the SANE handle to a scope. Copying is deleted because two copies would close the same
// handle twice, and the destructor closes only after a successful open, as a failed one leaves no
// handle to close.
class OpenDevice {
public:
    explicit OpenDevice(const std::string& name) { status_ = sane_open(name.c_str(), &handle_); }
    ~OpenDevice() {
        if (status_ == SANE_STATUS_GOOD) sane_close(handle_);
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    [[nodiscard]] SANE_Status status() const { return status_; }
    [[nodiscard]] SANE_Handle handle() const { return handle_; }

private:
    SANE_Handle handle_ = nullptr;
    SANE_Status status_;
};

// Option 0 holds the count; a backend's absurd count is cut short.
constexpr SANE_Int kMaxOptions = 1000;

// The count includes option 0 itself, so callers loop from 1 to count - 1. A failed read gives 0,
// which makes the device look open but without options.
SANE_Int optionCount(SANE_Handle handle) {
    SANE_Word count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return 0;
    return count < 0 ? 0 : (count > kMaxOptions ? kMaxOptions : count);
}

// Only the member matching the option's type is filled, the other stays zero; neither counts
// unless status is SANE_STATUS_GOOD.
struct Value {
    SANE_Status status = SANE_STATUS_INVAL;
    SANE_Word word = 0;
    std::array<char, kMaxStringSize + 1> text{};
};

// Only called for options judged to be buttons, so the size fits the buffer.
Value readValue(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor& d) {
    Value value;
    if (d.type == SANE_TYPE_STRING) {
        value.status = sane_control_option(handle, index, SANE_ACTION_GET_VALUE, value.text.data(), nullptr);
        // The array has one byte more than kMaxStringSize, so text that fills the whole size still
        // ends in a null.
        value.text[kMaxStringSize] = '\0';
    } else {
        value.status = sane_control_option(handle, index, SANE_ACTION_GET_VALUE, &value.word, nullptr);
    }
    return value;
}

}  // namespace

// Expects a failed open. The split matters to PressTracker::onRead: kNoScanner makes it forget the
// held buttons, while the other failures keep them.
std::int32_t statusOfOpenFailure(SANE_Status status) {
    switch (status) {
        case SANE_STATUS_DEVICE_BUSY:
            return kBusy;
        case SANE_STATUS_ACCESS_DENIED:
            return kAccessDenied;
        case SANE_STATUS_IO_ERROR:
        case SANE_STATUS_NO_MEM:
        case SANE_STATUS_JAMMED:
        case SANE_STATUS_COVER_OPEN:
        case SANE_STATUS_NO_DOCS:
            return kDeviceError;
        default:
            return kNoScanner;  // "no such device" (SANE_STATUS_INVAL) and the rest
    }
}

ButtonRead readButtons(const std::string& saneName, std::span<const std::string> extra) {
    const OpenDevice device(saneName);
    ButtonRead result;
    if (device.status() != SANE_STATUS_GOOD) {
        result.status = statusOfOpenFailure(device.status());
        return result;
    }
    result.status = kReady;
    const SANE_Int count = optionCount(device.handle());
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(device.handle(), i);
        if (!d || !judgeOption(*d, extra).button) continue;
        // Set before the value is read, so a device whose button cannot be read still counts as
        // having buttons.
        result.hasButtons = true;
        const Value value = readValue(device.handle(), i, *d);
        // An I/O error voids the whole read: buttons collected so far are dropped, so a
        // half-finished walk is not taken for releases. Other failures skip just the one option.
        if (value.status == SANE_STATUS_IO_ERROR) {
            result.status = kDeviceError;
            result.pressed = {};
            result.function = 0;
            result.functionAtRest = false;
            return result;
        }
        if (value.status != SANE_STATUS_GOOD) continue;
        // Every option is read, so a latched press is not left for a later
        // read, and every pressed one is kept: one stuck down hides no other.
        const std::uint32_t pressed = pressedButton(*d, value.word, value.text.data());
        if (isFunctionOption(*d)) {
            result.function = pressed;
            // Stays false when the function option is absent or unreadable, so a value seen at the
            // next read is not taken for a new press.
            result.functionAtRest = pressed == 0;
        } else {
            // add ignores 0 and duplicates, so options that are not pressed need no check here.
            result.pressed.add(pressed);
        }
    }
    return result;
}

std::int32_t visitOptions(const std::string& saneName, std::span<const std::string> extra, const OptionVisitor& visit) {
    const OpenDevice device(saneName);
    if (device.status() != SANE_STATUS_GOOD) return statusOfOpenFailure(device.status());
    const SANE_Int count = optionCount(device.handle());
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(device.handle(), i);
        if (!d) continue;
        const OptionVerdict verdict = judgeOption(*d, extra);
        if (!verdict.button) {
            visit(i, *d, false, verdict.reason, false, 0, "");
            continue;
        }
        const Value value = readValue(device.handle(), i, *d);
        const bool read = value.status == SANE_STATUS_GOOD;
        // For an option that failed to read, the text carries SANE's error message in place of a
        // value.
        const std::string text = !read                         ? sane_strstatus(value.status)
                                 : d->type == SANE_TYPE_STRING ? std::string(value.text.data())
                                                               : std::to_string(value.word);
        visit(i, *d, true, "", read, read ? pressedButton(*d, value.word, value.text.data()) : 0, text);
    }
    return kReady;
}

std::vector<std::string> localDevices() {
    std::vector<std::string> names;
    const SANE_Device** list = nullptr;
    // Local devices only: network backends are never asked to probe.
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return names;
    // SANE owns the list and may replace it at the next sane_get_devices call, hence the copied
    // names.
    for (; *list; ++list)
        if ((*list)->name) names.emplace_back((*list)->name);
    return names;
}

Choice chooseDevice(const std::vector<std::string>& devices, const std::string& wanted, const ProbeFn& probe) {
    // A name that others extend stands for all of them ("genesys" for every
    // genesys device): names that hold a USB address change whenever the
    // scanner is plugged in again.
    std::vector<std::string> candidates;
    for (const std::string& name : devices) {
        // An exact name wins at once, unprobed, even when longer names matching the prefix came
        // earlier in the list.
        if (name == wanted) return {name, true};
        // The added colon keeps "genesys" from matching a name such as "genesys2:libusb:001:004".
        if (wanted.empty() || name.rfind(wanted + ":", 0) == 0) candidates.push_back(name);
    }
    std::string unopened;
    for (const std::string& name : candidates) {
        const Probe found = probe(name);
        if (found.hasButtons) return {name, true};
        // Remembers the first device that could not be opened as the fallback; one that opened and
        // showed no buttons is passed over.
        if (found.status != kReady && unopened.empty()) unopened = name;
    }
    return {unopened, false};
}

}  // namespace sane_source
