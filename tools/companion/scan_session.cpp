#include "scan_session.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sane_device.h"
#include "scanner_open.h"
#include "source_config.h"

namespace companion {

namespace {

// sane_init and sane_exit around one scan: nothing of SANE stays loaded
// between jobs, and the handle never outlives the scan.
struct SaneLibrary {
    SANE_Status status;
    SaneLibrary() : status(sane_init(nullptr, nullptr)) {}
    ~SaneLibrary() {
        if (status == SANE_STATUS_GOOD) sane_exit();
    }
};

int optionIndex(SANE_Handle handle, const char* name) {
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_SETTABLE(d->cap) &&
            SANE_OPTION_IS_ACTIVE(d->cap))
            return i;
    }
    return -1;
}

// Sets an option where the device offers it; one it does not is left alone.
void setString(SANE_Handle handle, const char* name, const std::string& value) {
    const int index = optionIndex(handle, name);
    if (value.empty() || index < 0) return;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
    if (d->type != SANE_TYPE_STRING || d->size <= 0) return;
    std::vector<char> buffer(static_cast<std::size_t>(d->size), '\0');
    std::strncpy(buffer.data(), value.c_str(), buffer.size() - 1);
    sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

int resolutionOf(SANE_Handle handle, int wanted) {
    const int index = optionIndex(handle, SANE_NAME_SCAN_RESOLUTION);
    if (index < 0) return wanted > 0 ? wanted : 300;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return wanted > 0 ? wanted : 300;
    SANE_Word value = d->type == SANE_TYPE_FIXED ? SANE_FIX(wanted) : wanted;
    if (wanted > 0) sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &value, nullptr);
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
        return wanted > 0 ? wanted : 300;
    const int dpi = d->type == SANE_TYPE_FIXED ? static_cast<int>(SANE_UNFIX(value)) : value;
    return dpi > 0 ? dpi : 300;
}

// Sets a length option (mm) where the device offers it, kept inside its range.
void setLength(SANE_Handle handle, const char* name, double mm) {
    const int index = optionIndex(handle, name);
    if (index < 0) return;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const auto* r = d->constraint.range;
        const double low = fixed ? SANE_UNFIX(r->min) : r->min, high = fixed ? SANE_UNFIX(r->max) : r->max;
        mm = std::clamp(mm, low, high);
    }
    SANE_Word value = fixed ? SANE_FIX(mm) : static_cast<SANE_Word>(mm + 0.5);
    sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &value, nullptr);
}

void setArea(SANE_Handle handle, const std::string& page) {
    const auto size = pageSizeMm(page);
    if (!size) return;
    setLength(handle, SANE_NAME_SCAN_TL_X, 0);
    setLength(handle, SANE_NAME_SCAN_TL_Y, 0);
    setLength(handle, SANE_NAME_SCAN_BR_X, size->first);
    setLength(handle, SANE_NAME_SCAN_BR_Y, size->second);
}

std::string chooseScanner(const std::string& configured) {
    const std::vector<std::string> devices = sane_source::localDevices();
    if (devices.empty()) return {};
    for (const std::string& wanted : {configured, sane_source::readConfig(sane_source::configPath()).device})
        if (!wanted.empty() && std::find(devices.begin(), devices.end(), wanted) != devices.end()) return wanted;
    return devices.front();
}

// One page's pixels into an image; false when the frame is of a kind we do
// not take (separate colour planes, odd depths).
bool appendRows(const SANE_Parameters& p, const std::vector<unsigned char>& bytes, QImage* out) {
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) return false;
    const int lines = static_cast<int>(bytes.size() / static_cast<std::size_t>(p.bytes_per_line));
    const bool colour = p.format == SANE_FRAME_RGB;
    if (!colour && p.format != SANE_FRAME_GRAY) return false;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) return false;
    if (colour && p.depth == 1) return false;
    QImage image(p.pixels_per_line, lines, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull()) return false;
    const int channels = colour ? 3 : 1;
    for (int y = 0; y < lines; ++y) {
        const unsigned char* row =
            bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.bytes_per_line);
        uchar* target = image.scanLine(y);
        for (int x = 0; x < p.pixels_per_line * channels; ++x) {
            if (p.depth == 8)
                target[x] = row[x];
            else if (p.depth == 16)  // native byte order; the high byte is enough on screen and paper
                target[x] = static_cast<uchar>(reinterpret_cast<const std::uint16_t*>(row)[x] >> 8);
            else  // line art: a set bit is black
                target[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        }
    }
    *out = std::move(image);
    return true;
}

}  // namespace

std::optional<std::pair<double, double>> pageSizeMm(const std::string& name) {
    static const std::pair<const char*, std::pair<double, double>> kSizes[] = {
        {"A4", {210, 297}}, {"A5", {148, 210}}, {"Letter", {215.9, 279.4}}, {"Legal", {215.9, 355.6}}};
    for (const auto& [known, size] : kSizes)
        if (name == known) return size;
    return std::nullopt;
}

bool isFeederSource(const std::string& source) {
    return source.find("ADF") != std::string::npos || source.find("Feeder") != std::string::npos ||
           source.find("feeder") != std::string::npos || source.find("Duplex") != std::string::npos;
}

void ScanSession::cancel() {
    cancelled_ = true;
    // SANE allows cancel from another thread while a read blocks; the lock
    // keeps the handle from being closed meanwhile.
    std::lock_guard lock(handleLock_);
    if (handle_) sane_cancel(handle_);
}

ScanResult ScanSession::run(const ScanRequest& request, const ProgressFn& progress) {
    ScanResult result;
    SaneLibrary sane;
    if (sane.status != SANE_STATUS_GOOD) {
        result.error = ScanError::NoScanner;
        return result;
    }
    result.device = chooseScanner(request.device);
    if (result.device.empty()) {
        result.error = ScanError::NoScanner;
        return result;
    }
    SANE_Handle handle = nullptr;
    if (const SANE_Status opened = openScanner(result.device, &handle, cancelled_); opened != SANE_STATUS_GOOD) {
        // Backends answer "invalid" for a device that has gone since the list.
        result.error = opened == SANE_STATUS_INVAL ? ScanError::NoScanner : scanErrorOf(opened);
        if (result.error == ScanError::None) result.error = ScanError::DeviceError;
        return result;
    }
    setString(handle, SANE_NAME_SCAN_MODE, request.mode);
    setString(handle, SANE_NAME_SCAN_SOURCE, request.source);
    const int dpi = resolutionOf(handle, request.resolution);
    setArea(handle, request.page);
    {
        std::lock_guard lock(handleLock_);
        handle_ = handle;
    }

    const bool feeder = isFeederSource(request.source);
    std::vector<unsigned char> buffer(64 * 1024);
    for (int page = 1;; ++page) {
        SANE_Status status = cancelled_ ? SANE_STATUS_CANCELLED : sane_start(handle);
        if (status == SANE_STATUS_NO_DOCS && feeder && !result.pages.empty()) break;  // the feeder is empty
        SANE_Parameters p{};
        if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle, &p);
        std::vector<unsigned char> bytes;
        if (status == SANE_STATUS_GOOD) {
            if (p.lines > 0 && p.bytes_per_line > 0)
                bytes.reserve(static_cast<std::size_t>(p.lines) * static_cast<std::size_t>(p.bytes_per_line));
            ScanProgress shown{page, 0, p.lines > 0 ? p.lines : -1};
            progress(shown);
            for (;;) {
                SANE_Int length = 0;
                status = sane_read(handle, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
                if (status != SANE_STATUS_GOOD) break;
                bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + length);
                const long lines = p.bytes_per_line > 0
                                       ? static_cast<long>(bytes.size() / static_cast<std::size_t>(p.bytes_per_line))
                                       : 0;
                if (lines != shown.linesRead) {
                    shown.linesRead = lines;
                    progress(shown);
                }
            }
        }
        if (cancelled_) status = SANE_STATUS_CANCELLED;
        if (status != SANE_STATUS_EOF) {
            result.error = scanErrorOf(status);
            if (result.error == ScanError::None) result.error = ScanError::DeviceError;
            break;
        }
        ScannedPage scanned;
        scanned.dpi = dpi;
        if (!appendRows(p, bytes, &scanned.image)) {
            result.error = ScanError::DeviceError;
            break;
        }
        result.pages.push_back(std::move(scanned));
        if (!feeder) break;
    }
    {
        std::lock_guard lock(handleLock_);
        handle_ = nullptr;
    }
    sane_cancel(handle);
    sane_close(handle);
    if (result.error != ScanError::None) result.pages.clear();
    return result;
}

}  // namespace companion
