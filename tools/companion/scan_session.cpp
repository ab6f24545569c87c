/*
 * Runs one scan through SANE: picks a device, opens it, applies the settings, then turns frames
 * into pages put in a spool. run() does this on its caller's thread and returns a result in which
 * pages scanned before a failure stay beside the error. stopWith() may come from another thread;
 * it records the stop in stop_ and cancels a read through handle_, which run() publishes under
 * handleLock_ once the settings are in and withdraws before closing. The order matters: settings
 * before the facts about the source, those before the first start, and the close before sane_exit.
 */
#include "scan_session.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device_choice.h"
#include "frame_assembly.h"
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
    // sane_exit belongs to a sane_init that worked. run() declares this object right after the
    // result, so its end comes after the handle is closed.
    ~SaneLibrary() {
        if (status == SANE_STATUS_GOOD) sane_exit();
    }
};

// Index of an option that can be set now, or -1 when it is missing, inactive or read-only.
int optionIndex(SANE_Handle handle, const char* name) {
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the real ones run from 1 to count
    // - 1.
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_SETTABLE(d->cap) &&
            SANE_OPTION_IS_ACTIVE(d->cap))
            return i;
    }
    return -1;
}

// Looked up anew for each setting, because setting one option can change or switch off others.
const SANE_Option_Descriptor* descriptorNamed(SANE_Handle handle, const char* name, int* index) {
    *index = optionIndex(handle, name);
    return *index < 0 ? nullptr : sane_get_option_descriptor(handle, *index);
}

// The list ends with a null. An empty result means the device names no choices, and setChoice()
// then passes the wanted text on unchanged.
std::vector<std::string> stringChoices(const SANE_Option_Descriptor* d) {
    std::vector<std::string> values;
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (const SANE_String_Const* v = d->constraint.string_list; *v; ++v) values.emplace_back(*v);
    return values;
}

std::string readString(SANE_Handle handle, int index, const SANE_Option_Descriptor* d) {
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0) return {};
    // One byte beyond the option's size stays zero, so the text ends even if the device fills the
    // rest.
    std::vector<char> buffer(static_cast<std::size_t>(d->size) + 1, '\0');
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return buffer.data();
}

std::string statusWords(SANE_Status status) {
    const char* words = sane_strstatus(status);
    return words ? words : "status " + std::to_string(static_cast<int>(status));
}

// Sets a string setting to the device's own value for what was configured;
// false with `refused` set when the device offers nothing that matches or
// will not take it.
bool setChoice(SANE_Handle handle, const char* name, SettingKind kind, const std::string& wanted,
               std::string* refused) {
    int index = -1;
    const SANE_Option_Descriptor* d = descriptorNamed(handle, name, &index);
    // Nothing asked for, or no such text option that can be set: that is no refusal, and the
    // device keeps what it has.
    if (wanted.empty() || !d || d->type != SANE_TYPE_STRING || d->size <= 0) return true;
    const std::vector<std::string> offered = stringChoices(d);
    std::string value = wanted;
    if (!offered.empty()) {
        const auto match = matchChoice(kind, wanted, offered);
        if (!match) {
            *refused = "The scanner has no " + std::string(name) + " \"" + wanted + "\"; it offers " + listed(offered) +
                       ". Choose one of these in the scan settings.";
            return false;
        }
        value = *match;
    }
    // SANE takes a buffer of the option's full size; copying one byte less keeps the final zero,
    // so longer text is cut.
    std::vector<char> buffer(static_cast<std::size_t>(d->size), '\0');
    std::strncpy(buffer.data(), value.c_str(), buffer.size() - 1);
    if (const SANE_Status status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
        status != SANE_STATUS_GOOD) {
        *refused = "The scanner refused the " + std::string(name) + " \"" + value + "\" (" + statusWords(status) + ")" +
                   (offered.empty() ? std::string(".") : "; it offers " + listed(offered) + ".");
        return false;
    }
    return true;
}

// The resolution pages are scanned at; false with `refused` set when the
// device will not take the one asked for. One it rounds is noted.
bool setResolution(SANE_Handle handle, int wanted, int* dpi, std::string* refused, std::vector<std::string>* notes) {
    *dpi = wanted > 0 ? wanted : 300;
    int index = -1;
    const SANE_Option_Descriptor* d = descriptorNamed(handle, SANE_NAME_SCAN_RESOLUTION, &index);
    // Without a usable option the value set above stands: the one asked for, or 300.
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) return true;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // Fixed values count in 65536ths: 300 dpi becomes 19660800.
    SANE_Word value = fixed ? SANE_FIX(wanted) : wanted;
    if (wanted > 0) {
        if (const SANE_Status status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &value, nullptr);
            status != SANE_STATUS_GOOD) {
            *refused = "The scanner refused the resolution " + std::to_string(wanted) + " dpi (" + statusWords(status) +
                       "). Choose another in the scan settings.";
            return false;
        }
    }
    // Read back, because a device may round what it was given, and the pages must carry the
    // resolution they were really scanned at.
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD) return true;
    // Rounded to the nearest whole number: 299.99 becomes 300, not 299.
    const int read = fixed ? static_cast<int>(SANE_UNFIX(value) + 0.5) : value;
    if (read <= 0) return true;
    if (wanted > 0 && read != wanted)
        notes->push_back("Scanned at " + std::to_string(read) + " dpi: the scanner does not offer " +
                         std::to_string(wanted) + " dpi.");
    *dpi = read;
    return true;
}

// Sets a length option (mm) where the device offers it, kept inside its range.
void setLength(SANE_Handle handle, const char* name, double mm) {
    const int index = optionIndex(handle, name);
    if (index < 0) return;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // A Legal length of 355.6 mm on a device that ends at 297 becomes 297 instead of being
    // refused.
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
    // A name pageSizeMm() does not know leaves the device's area as it is.
    if (!size) return;
    setLength(handle, SANE_NAME_SCAN_TL_X, 0);
    setLength(handle, SANE_NAME_SCAN_TL_Y, 0);
    setLength(handle, SANE_NAME_SCAN_BR_X, size->first);
    setLength(handle, SANE_NAME_SCAN_BR_Y, size->second);
}

std::string chooseScanner(const std::string& configured) {
    const std::vector<std::string> devices = sane_source::localDevices();
    if (devices.empty()) return {};
    // First the scanner of the request, then that of the source configuration, each just if it is
    // present now; otherwise the first one found.
    for (const std::string& wanted : {configured, sane_source::readConfig(sane_source::configPath()).device})
        if (!wanted.empty() && std::find(devices.begin(), devices.end(), wanted) != devices.end()) return wanted;
    return devices.front();
}

std::string deviceType(const std::string& name) {
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices) return {};
    for (const SANE_Device** d = devices; *d; ++d)
        if ((*d)->name && name == (*d)->name && (*d)->type) return (*d)->type;
    return {};
}

// Where the device will take pages from, as it says after the settings.
SourceFacts sourceFacts(SANE_Handle handle, const std::string& device) {
    SourceFacts facts;
    facts.deviceType = deviceType(device);
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return facts;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        // Unlike optionIndex() this also takes a source that cannot be set: it still tells where
        // pages come from.
        if (!d || !d->name || std::strcmp(d->name, SANE_NAME_SCAN_SOURCE) != 0 || !SANE_OPTION_IS_ACTIVE(d->cap))
            continue;
        facts.hasSourceOption = true;
        facts.offered = stringChoices(d);
        facts.current = readString(handle, i, d);
        break;
    }
    return facts;
}

}  // namespace

std::optional<std::pair<double, double>> pageSizeMm(const std::string& name) {
    static const std::pair<const char*, std::pair<double, double>> kSizes[] = {
        {"A4", {210, 297}}, {"A5", {148, 210}}, {"Letter", {215.9, 279.4}}, {"Legal", {215.9, 355.6}}};
    for (const auto& [known, size] : kSizes)
        if (name == known) return size;
    return std::nullopt;
}

void ScanSession::stopWith(Stop stop) {
    // A quit after a cancel is still a cancel, and the other way round.
    Stop none = Stop::None;
    // Stored before the handle is looked at: if run() has not published one yet, it meets the stop
    // in its check before sane_start.
    stop_.compare_exchange_strong(none, stop);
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
    if (const SANE_Status opened = openScanner(result.device, &handle, [this] { return stopped(); });
        opened != SANE_STATUS_GOOD) {
        // Backends answer "invalid" for a device that has gone since the list.
        result.error = opened == SANE_STATUS_INVAL ? ScanError::NoScanner : scanErrorOf(opened);
        // scanErrorOf() gives None for SANE_STATUS_EOF, and None would read as a good scan.
        if (result.error == ScanError::None) result.error = ScanError::DeviceError;
        return result;
    }
    int dpi = 300;
    if (!setChoice(handle, SANE_NAME_SCAN_MODE, SettingKind::Mode, request.mode, &result.detail) ||
        !setChoice(handle, SANE_NAME_SCAN_SOURCE, SettingKind::Source, request.source, &result.detail) ||
        !setResolution(handle, request.resolution, &dpi, &result.detail, &result.notes)) {
        // No lock is needed, since handle_ does not hold this handle yet.
        sane_close(handle);
        result.error = ScanError::SettingRefused;
        return result;
    }
    // Set after the source, because a feeder and a glass can have different limits.
    setArea(handle, request.page);
    // Asked after the settings, so that the current source is the one just set.
    const SourceFacts facts = sourceFacts(handle, result.device);
    result.feeder = readsFromFeeder(facts);
    if (!facts.hasSourceOption && !request.source.empty())
        result.notes.push_back("The scanner has no choice of source; it scanned from its " +
                               std::string(result.feeder ? "feeder." : "glass."));
    {
        // From here a stop can cancel a blocked read.
        std::lock_guard lock(handleLock_);
        handle_ = handle;
    }
    result.pages =
        std::make_shared<PageSpool>(request.spoolParent.isEmpty() ? defaultSpoolParent() : request.spoolParent);
    // No early return: the error keeps the loop from running, and the handle is still closed
    // below.
    if (!result.pages->valid()) {
        result.error = ScanError::WriteFailed;
        result.detail = "There is no room to keep the pages in the cache folder.";
    }
    ProgressThrottle throttle(kProgressInterval);
    for (int page = 1; result.error == ScanError::None; ++page) {
        // One start for each frame: a three-pass scanner sends red, green and blue apart.
        FrameAssembly assembly;
        SANE_Status status = SANE_STATUS_GOOD;
        bool feederEmpty = false;
        for (int frame = 0; status == SANE_STATUS_GOOD && !assembly.complete(); ++frame) {
            status = stopped() ? SANE_STATUS_CANCELLED : sane_start(handle);
            // The feeder is empty: the run is over, unless it gave nothing at all.
            feederEmpty = status == SANE_STATUS_NO_DOCS && frame == 0 && page > 1 && result.feeder;
            SANE_Parameters p{};
            if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle, &p);
            std::vector<unsigned char> bytes;
            if (status == SANE_STATUS_GOOD) status = readFrame(handle, p, page, &bytes, throttle, progress);
            // A stop outranks what the backend answered, since a cancelled read may also end as
            // EOF or an error.
            if (stopped()) status = SANE_STATUS_CANCELLED;
            // readFrame() returns on a status other than GOOD, so EOF is the mark of a whole
            // frame.
            if (status != SANE_STATUS_EOF) break;
            status = SANE_STATUS_GOOD;
            if (!assembly.add(p, bytes)) {
                result.detail = assembly.why();
                status = SANE_STATUS_UNSUPPORTED;
            } else if (!assembly.complete() && p.last_frame) {
                result.detail = "the scanner ended a three-pass page after its " + frameFormatName(p.format) + " frame";
                status = SANE_STATUS_UNSUPPORTED;
            }
        }
        if (feederEmpty) break;
        // An empty feeder on page 1 gets here and becomes OutOfPaper.
        if (status != SANE_STATUS_GOOD) {
            result.error = status == SANE_STATUS_UNSUPPORTED ? ScanError::UnsupportedFrame : scanErrorOf(status);
            if (result.error == ScanError::None) result.error = ScanError::DeviceError;
            result.failedPage = page;
            break;
        }
        const bool lineArt = assembly.lineArt();
        // The page is on disk before the next one starts. If that fails the run ends, but the
        // pages before it stay in the result.
        if (const int error = result.pages->add(ScannedPage{assembly.take(), dpi, lineArt}); error != 0) {
            result.error = scanErrorOfErrno(error);
            result.detail =
                std::string("The page could not be kept in the cache folder: ") + std::strerror(error) + ".";
            result.failedPage = page;
            break;
        }
        // A flatbed gives the same page for ever: one page from it.
        if (!result.feeder) break;
    }
    {
        // Withdrawn under the lock before the close: stopWith() has then either finished its
        // cancel or finds no handle.
        std::lock_guard lock(handleLock_);
        handle_ = nullptr;
    }
    // SANE wants a cancel after the last page too, to end the run, also when no error came.
    sane_cancel(handle);
    sane_close(handle);
    return result;
}

// Collects a frame in `bytes` until sane_read() gives something other than GOOD, and returns that:
// EOF for a full frame.
SANE_Status ScanSession::readFrame(SANE_Handle handle, const SANE_Parameters& p, int page,
                                   std::vector<unsigned char>* bytes, ProgressThrottle& throttle,
                                   const ProgressFn& progress) {
    // The count of lines is -1 when the device cannot tell beforehand; then nothing is reserved
    // and the progress has no total.
    if (p.lines > 0 && p.bytes_per_line > 0)
        bytes->reserve(static_cast<std::size_t>(p.lines) * static_cast<std::size_t>(p.bytes_per_line));
    ScanProgress shown{page, 0, p.lines > 0 ? p.lines : -1};
    progress(shown);
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        SANE_Int length = 0;
        const SANE_Status status = sane_read(handle, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
        if (status != SANE_STATUS_GOOD) return status;
        if (stopped()) return SANE_STATUS_CANCELLED;
        // A read may give fewer bytes than the buffer holds, or none; the clamp keeps the copy
        // inside it.
        const auto taken = static_cast<std::size_t>(std::clamp<SANE_Int>(length, 0, SANE_Int(buffer.size())));
        bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
        if (p.bytes_per_line > 0 && throttle.due(ProgressThrottle::Clock::now())) {
            // Whole lines: 131072 bytes at 2480 a line show 52.
            shown.linesRead = static_cast<long>(bytes->size() / static_cast<std::size_t>(p.bytes_per_line));
            progress(shown);
        }
    }
}

}  // namespace companion
