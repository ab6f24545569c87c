// A SANE backend for tests and the sandbox: devices and their button options
// come from a state file (VANTLE_SANE_TEST_STATE), read again at every call,
// so another process can plug, unplug and press while a reader runs. Busy is
// a real lock: an flock on "<state>.<device>.lock" held from open to close,
// which a second process can take as a scanning application would.
//
// State file, one item a line ('#' starts a comment):
//   device ID [open=ok|denied|io|hang] [read=ok|io|hang] [listed=yes|no] [vendor=V] [model=M]
//             [width=PIXELS] [height=PIXELS] [pages=N] [lines=known|unknown]
//             [scan=ok|nopaper|cover|jam|io|hold] [open-ms=MS]
//   option ID NAME bool|int|string VALUE [sensor] [latched] [absurd] [settable] [desc=TEXT]
// open-ms makes each open take that long (a backend that initialises the
// chip), holding the device meanwhile. An option's description is "A
// button" ("A sensor" for a sensor) unless desc= gives it, '+' for spaces.
// A latched option's VALUE is a press count: a read reports 1 once for every
// count not yet seen by this process (a press shorter than one read), else 0.
// A device with listed=no is left out of the listing but still answers opens
// and reads, as some backends answer the name of an unplugged scanner.
// A settable option can be set through the handle; the value lasts until the
// handle is closed.
//
// Scanning delivers the test pattern (scan_pattern.h) in colour, or in grey
// when the handle's "mode" option is set to "Gray". Each start is one page;
// with settable "br-x" and "br-y" options (the scan area's bottom right
// corner in mm), the page is that area at the handle's "resolution";
// when the handle's "source" option names a feeder ("ADF" or "Feeder"), the
// feeder holds `pages` pages and a start after the last answers "no docs".
// scan=nopaper and scan=cover fail the start; scan=jam and scan=io fail the
// read half-way down the page; scan=hold stops there until the state says
// otherwise or the scan is cancelled. Sheet-fed devices, three-pass frames,
// other depths, padded lines, small reads, a jam on one page and option
// choices: scan_shape.h.
#include <fcntl.h>
#include <sane/sane.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan_pattern.h"
#include "scan_shape.h"

namespace {

constexpr const char* kPrefix = "vantletest:";

struct OptionState {
    std::string name;
    SANE_Value_Type type = SANE_TYPE_BOOL;
    std::string value;
    bool sensor = false;
    bool latched = false;
    bool absurd = false;
    bool settable = false;
    std::string desc;
    std::vector<std::string> choices;  // scan_shape.h
};

struct DeviceState {
    std::string id;
    std::string open = "ok";
    std::string read = "ok";
    bool listed = true;
    std::string vendor = "Vantle";
    std::string model = "Test scanner";
    int width = 120;
    int height = 90;
    int pages = 3;
    bool knownLines = true;
    std::string scan = "ok";
    int openMs = 0;
    std::vector<OptionState> options;
    vantle_test::ScanShape shape;
};

const char* statePath() {
    const char* path = std::getenv("VANTLE_SANE_TEST_STATE");
    return path && path[0] ? path : nullptr;
}

std::vector<DeviceState> readState() {
    std::vector<DeviceState> devices;
    const char* path = statePath();
    if (!path) return devices;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        if (kind == "device") {
            DeviceState device;
            if (!(words >> device.id)) continue;
            std::string word;
            while (words >> word) {
                const auto eq = word.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
                if (key == "open") device.open = value;
                if (key == "read") device.read = value;
                if (key == "listed") device.listed = value != "no";
                if (key == "vendor") device.vendor = value;
                if (key == "model") device.model = value;
                if (key == "width") device.width = std::clamp(std::atoi(value.c_str()), 1, 20000);
                if (key == "height") device.height = std::clamp(std::atoi(value.c_str()), 1, 30000);
                if (key == "pages") device.pages = std::clamp(std::atoi(value.c_str()), 0, 1000);
                if (key == "lines") device.knownLines = value != "unknown";
                if (key == "scan") device.scan = value;
                if (key == "open-ms") device.openMs = std::clamp(std::atoi(value.c_str()), 0, 60000);
                vantle_test::readShapeKey(key, value, &device.shape);
            }
            devices.push_back(device);
        } else if (kind == "option") {
            std::string id, type;
            OptionState option;
            if (!(words >> id >> option.name >> type >> option.value)) continue;
            if (type == "bool")
                option.type = SANE_TYPE_BOOL;
            else if (type == "int")
                option.type = SANE_TYPE_INT;
            else if (type == "string")
                option.type = SANE_TYPE_STRING;
            else
                continue;
            // Names with spaces ("button 1") are written with '+' in the file.
            for (char& c : option.name)
                if (c == '+') c = ' ';
            std::string flag;
            while (words >> flag) {
                option.sensor |= flag == "sensor";
                option.latched |= flag == "latched";
                option.absurd |= flag == "absurd";
                option.settable |= flag == "settable";
                if (flag.rfind("desc=", 0) == 0) option.desc = flag.substr(5);
                if (auto choices = vantle_test::choicesOf(flag); !choices.empty()) option.choices = choices;
            }
            for (char& c : option.desc)
                if (c == '+') c = ' ';
            for (DeviceState& device : devices)
                if (device.id == id) device.options.push_back(option);
        }
    }
    return devices;
}

std::optional<DeviceState> findDevice(const std::string& id) {
    for (DeviceState& device : readState())
        if (device.id == id) return device;
    return std::nullopt;
}

// Blocks while the device's state says "hang" for this step.
bool waitWhileHanging(const std::string& id, bool opening) {
    for (;;) {
        const auto device = findDevice(id);
        if (!device) return false;
        if ((opening ? device->open : device->read) != "hang") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Press counts already reported, per device and option, in this process.
std::map<std::string, long>& latchedSeen() {
    static auto* seen = new std::map<std::string, long>;
    return *seen;
}

struct Handle {
    std::string id;
    int lock = -1;
    std::vector<SANE_Option_Descriptor> descriptors;
    std::vector<std::string> names;  // kept alive for the descriptors
    std::vector<OptionState> options;
    std::map<std::string, std::string> setValues;  // settable options set through this handle
    // The page being delivered.
    bool scanning = false;
    bool grey = false;
    int pagesStarted = 0;
    int width = 0;
    int height = 0;
    bool knownLines = true;
    std::size_t delivered = 0;
    std::atomic<bool> cancelled{false};
    // scan_shape.h: the shape of the page being delivered, its frame, and
    // the option choices' lists.
    vantle_test::ScanShape shape;
    int frame = 0;
    bool framesPending = false;
    std::vector<std::vector<SANE_String_Const>> choiceStrings;
    std::vector<std::vector<SANE_Word>> choiceWords;

    std::string valueOf(const std::string& name) const {
        if (const auto set = setValues.find(name); set != setValues.end()) return set->second;
        for (const OptionState& o : options)
            if (o.name == name) return o.value;
        return {};
    }
    bool feeder() const {
        const std::string source = valueOf("source");
        return source.find("ADF") != std::string::npos || source.find("Feeder") != std::string::npos ||
               (shape.sheetfed && source.empty());
    }
    std::size_t bytesPerLine() const { return vantle_test::shapedBytesPerLine(shape, width, grey); }
    std::size_t pageBytes() const { return bytesPerLine() * static_cast<std::size_t>(height); }
};

// scan_shape.h's holdpage: false when the scan was cancelled meanwhile.
bool waitWhilePageHeld(Handle* handle) {
    for (;;) {
        if (handle->cancelled) {
            handle->scanning = false;
            return false;
        }
        const auto device = findDevice(handle->id);
        if (!device || device->shape.holdPage != handle->pagesStarted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    handle->shape.holdPage = 0;
    return true;
}

constexpr SANE_Int kStringSize = 32;

// The list handed out by get_devices, kept until the next call. Never
// destroyed: a reader's thread may still be in here while the process ends.
struct DeviceList {
    std::vector<SANE_Device> devices;
    std::vector<const SANE_Device*> pointers;
    std::vector<std::unique_ptr<std::string>> strings;

    const char* keep(std::string text) {
        strings.push_back(std::make_unique<std::string>(std::move(text)));
        return strings.back()->c_str();
    }
};

DeviceList& deviceList() {
    static auto* list = new DeviceList;
    return *list;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SANE_Status sane_vantletest_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version) *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 1);
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) void sane_vantletest_exit() {}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_get_devices(const SANE_Device*** list, SANE_Bool) {
    DeviceList& out = deviceList();
    out.devices.clear();
    out.pointers.clear();
    out.strings.clear();
    const auto devices = readState();
    out.devices.reserve(devices.size());
    for (const DeviceState& device : devices) {
        if (!device.listed) continue;
        // dll adds its own "vantletest:" prefix to the name we give.
        out.devices.push_back(SANE_Device{out.keep(device.id), out.keep(device.vendor), out.keep(device.model),
                                          vantle_test::deviceType(device.shape)});
    }
    for (const SANE_Device& device : out.devices) out.pointers.push_back(&device);
    out.pointers.push_back(nullptr);
    *list = out.pointers.data();
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_open(SANE_String_Const name, SANE_Handle* out) {
    std::string id = name ? name : "";
    if (id.rfind(kPrefix, 0) == 0) id.erase(0, std::strlen(kPrefix));
    auto device = findDevice(id);
    if (!device) return SANE_STATUS_INVAL;
    if (device->open == "hang") {
        if (!waitWhileHanging(id, true)) return SANE_STATUS_INVAL;
        device = findDevice(id);
        if (!device) return SANE_STATUS_INVAL;
    }
    if (device->open == "denied") return SANE_STATUS_ACCESS_DENIED;
    if (device->open == "io") return SANE_STATUS_IO_ERROR;

    auto handle = std::make_unique<Handle>();
    handle->id = id;
    const std::string lockPath = std::string(statePath()) + "." + id + ".lock";
    handle->lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle->lock < 0) return SANE_STATUS_IO_ERROR;
    if (flock(handle->lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(handle->lock);
        return SANE_STATUS_DEVICE_BUSY;
    }
    if (device->openMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(device->openMs));

    handle->options = device->options;
    handle->shape = device->shape;
    handle->choiceStrings.resize(device->options.size());
    handle->choiceWords.resize(device->options.size());
    handle->names.reserve(device->options.size() + 2);
    handle->names.emplace_back("sensors");
    SANE_Option_Descriptor count{};
    count.title = "Number of options";
    count.type = SANE_TYPE_INT;
    count.size = sizeof(SANE_Word);
    count.cap = SANE_CAP_SOFT_DETECT;
    handle->descriptors.push_back(count);
    SANE_Option_Descriptor group{};
    group.name = handle->names[0].c_str();
    group.title = "Sensors";
    group.type = SANE_TYPE_GROUP;
    handle->descriptors.push_back(group);
    for (const OptionState& option : handle->options) {
        handle->names.push_back(option.name);
        SANE_Option_Descriptor d{};
        d.name = handle->names.back().c_str();
        d.title = d.name;
        d.desc = option.sensor ? "A sensor" : "A button";
        if (!option.desc.empty()) d.desc = option.desc.c_str();  // handle->options is not changed again
        d.type = option.type;
        d.size = option.type == SANE_TYPE_STRING ? kStringSize : static_cast<SANE_Int>(sizeof(SANE_Word));
        if (option.absurd) d.size = 1 << 20;
        d.cap =
            option.settable ? SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT : SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT;
        const std::size_t at = handle->descriptors.size() - 2;
        vantle_test::constrain(&d, handle->options[at].choices, &handle->choiceStrings[at], &handle->choiceWords[at]);
        handle->descriptors.push_back(d);
    }
    *out = handle.release();
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) void sane_vantletest_close(SANE_Handle raw) {
    auto* handle = static_cast<Handle*>(raw);
    if (!handle) return;
    if (handle->lock >= 0) ::close(handle->lock);
    delete handle;
}

__attribute__((visibility("default"))) const SANE_Option_Descriptor* sane_vantletest_get_option_descriptor(
    SANE_Handle raw, SANE_Int option) {
    auto* handle = static_cast<Handle*>(raw);
    if (!handle || option < 0 || static_cast<std::size_t>(option) >= handle->descriptors.size()) return nullptr;
    return &handle->descriptors[static_cast<std::size_t>(option)];
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_control_option(SANE_Handle raw, SANE_Int option,
                                                                                  SANE_Action action, void* value,
                                                                                  SANE_Int* info) {
    auto* handle = static_cast<Handle*>(raw);
    if (info) *info = 0;
    if (!handle || !value || option < 0 || static_cast<std::size_t>(option) >= handle->descriptors.size())
        return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_SET_VALUE && option >= 2) {
        const OptionState& target = handle->options[static_cast<std::size_t>(option - 2)];
        if (!target.settable) return SANE_STATUS_INVAL;
        bool inexact = false;
        if (!vantle_test::takeChoice(target.type, target.choices, value, &inexact)) return SANE_STATUS_INVAL;
        if (target.type == SANE_TYPE_STRING) {
            const char* text = static_cast<const char*>(value);
            handle->setValues[target.name] = std::string(text, strnlen(text, kStringSize - 1));
        } else {
            handle->setValues[target.name] = std::to_string(*static_cast<SANE_Word*>(value));
        }
        if (info) *info = SANE_INFO_RELOAD_PARAMS | (inexact ? SANE_INFO_INEXACT : 0);
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_GET_VALUE) return SANE_STATUS_UNSUPPORTED;
    if (option == 0) {
        *static_cast<SANE_Word*>(value) = static_cast<SANE_Word>(handle->descriptors.size());
        return SANE_STATUS_GOOD;
    }
    if (option == 1) return SANE_STATUS_INVAL;  // the group has no value

    auto device = findDevice(handle->id);
    if (!device) return SANE_STATUS_IO_ERROR;  // unplugged while open
    if (device->read == "hang") {
        if (!waitWhileHanging(handle->id, false)) return SANE_STATUS_IO_ERROR;
        device = findDevice(handle->id);
        if (!device) return SANE_STATUS_IO_ERROR;
    }
    if (device->read == "io") return SANE_STATUS_IO_ERROR;

    const OptionState& wanted = handle->options[static_cast<std::size_t>(option - 2)];
    std::string current;
    for (const OptionState& o : device->options)
        if (o.name == wanted.name) current = o.value;
    if (const auto set = handle->setValues.find(wanted.name); set != handle->setValues.end()) current = set->second;
    if (wanted.latched) {
        const long count = std::strtol(current.c_str(), nullptr, 10);
        long& seen = latchedSeen()[handle->id + "\n" + wanted.name];
        current.assign(1, count > seen ? '1' : '0');
        seen = count;
    }
    switch (wanted.type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT:
            *static_cast<SANE_Word*>(value) = static_cast<SANE_Word>(std::strtol(current.c_str(), nullptr, 10));
            break;
        case SANE_TYPE_STRING: {
            char* out = static_cast<char*>(value);
            std::strncpy(out, current.c_str(), kStringSize - 1);
            out[kStringSize - 1] = '\0';
            break;
        }
        default:
            return SANE_STATUS_INVAL;
    }
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_get_parameters(SANE_Handle raw,
                                                                                  SANE_Parameters* out) {
    auto* handle = static_cast<Handle*>(raw);
    if (!handle || !out) return SANE_STATUS_INVAL;
    if (!handle->scanning) {  // the parameters the next page will have
        const auto device = findDevice(handle->id);
        if (!device) return SANE_STATUS_IO_ERROR;
        handle->grey = handle->valueOf("mode") == "Gray";
        handle->width = device->width;
        handle->height = device->height;
        // A device with a scan area (br-x, br-y in mm) scans that area at
        // its resolution instead.
        const std::string right = handle->valueOf("br-x"), bottom = handle->valueOf("br-y");
        if (!right.empty() && !bottom.empty()) {
            const std::string set = handle->valueOf("resolution");
            const double dpi = set.empty() ? 300.0 : std::clamp(std::atof(set.c_str()), 10.0, 1200.0);
            handle->width = std::clamp(static_cast<int>(std::atof(right.c_str()) * dpi / 25.4 + 0.5), 1, 20000);
            handle->height = std::clamp(static_cast<int>(std::atof(bottom.c_str()) * dpi / 25.4 + 0.5), 1, 30000);
        }
        handle->knownLines = device->knownLines;
    }
    *out = SANE_Parameters{};
    out->format = handle->grey ? SANE_FRAME_GRAY : SANE_FRAME_RGB;
    out->last_frame = SANE_TRUE;
    out->bytes_per_line = static_cast<SANE_Int>(handle->bytesPerLine());
    out->pixels_per_line = handle->width;
    out->lines = handle->knownLines ? handle->height : -1;
    out->depth = 8;
    vantle_test::shapeParameters(handle->shape, handle->frame, handle->grey, out);
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_start(SANE_Handle raw) {
    auto* handle = static_cast<Handle*>(raw);
    if (!handle) return SANE_STATUS_INVAL;
    const auto device = findDevice(handle->id);
    if (!device) return SANE_STATUS_IO_ERROR;
    if (device->scan == "cover") return SANE_STATUS_COVER_OPEN;
    if (device->scan == "nopaper") return SANE_STATUS_NO_DOCS;
    // The next frame of a three-pass page: the same page, the next colour.
    if (handle->framesPending) {
        handle->framesPending = false;
        handle->frame++;
        handle->scanning = true;
        handle->cancelled = false;
        handle->delivered = 0;
        return SANE_STATUS_GOOD;
    }
    handle->frame = 0;
    if (handle->feeder() && handle->pagesStarted >= device->pages) return SANE_STATUS_NO_DOCS;
    handle->scanning = false;
    SANE_Parameters ignored;
    sane_vantletest_get_parameters(raw, &ignored);
    handle->scanning = true;
    handle->cancelled = false;
    handle->delivered = 0;
    handle->pagesStarted++;
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_read(SANE_Handle raw, SANE_Byte* data,
                                                                        SANE_Int maxLength, SANE_Int* length) {
    auto* handle = static_cast<Handle*>(raw);
    if (length) *length = 0;
    if (!handle || !data || !length || maxLength <= 0) return SANE_STATUS_INVAL;
    if (handle->cancelled) {
        handle->scanning = false;
        return SANE_STATUS_CANCELLED;
    }
    if (!handle->scanning) return SANE_STATUS_INVAL;
    const std::size_t total = handle->pageBytes();
    if (handle->delivered >= total) {
        handle->scanning = false;
        handle->framesPending = handle->shape.threePass && !handle->grey && handle->frame < 2;
        return SANE_STATUS_EOF;
    }
    if (handle->shape.jamPage == handle->pagesStarted && handle->delivered >= total / 2) return SANE_STATUS_JAMMED;
    if (handle->shape.holdPage == handle->pagesStarted && handle->delivered >= total / 2 && !waitWhilePageHeld(handle))
        return SANE_STATUS_CANCELLED;
    const std::size_t half = total / 2;
    if (handle->delivered >= half) {
        for (;;) {
            const auto device = findDevice(handle->id);
            if (!device) return SANE_STATUS_IO_ERROR;
            if (device->scan == "jam") return SANE_STATUS_JAMMED;
            if (device->scan == "io") return SANE_STATUS_IO_ERROR;
            if (device->scan != "hold") break;
            if (handle->cancelled) {
                handle->scanning = false;
                return SANE_STATUS_CANCELLED;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A few lines at a time, as a scanner delivers them; never past half-way
    // in one go, so the failures above strike at a known place.
    std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(maxLength), handle->bytesPerLine() * 16);
    if (handle->shape.chunk > 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(handle->shape.chunk));
    count = std::min(count, total - handle->delivered);
    if (handle->delivered < half) count = std::min(count, half - handle->delivered);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = vantle_test::shapedByte(handle->shape, handle->frame, handle->grey, handle->width, handle->height,
                                          handle->pagesStarted - 1, handle->delivered + i);
    handle->delivered += count;
    *length = static_cast<SANE_Int>(count);
    return SANE_STATUS_GOOD;
}

__attribute__((visibility("default"))) void sane_vantletest_cancel(SANE_Handle raw) {
    // May come from another thread while a read waits.
    if (auto* handle = static_cast<Handle*>(raw)) handle->cancelled = true;
}

__attribute__((visibility("default"))) SANE_Status sane_vantletest_set_io_mode(SANE_Handle, SANE_Bool) {
    return SANE_STATUS_UNSUPPORTED;
}
__attribute__((visibility("default"))) SANE_Status sane_vantletest_get_select_fd(SANE_Handle, SANE_Int*) {
    return SANE_STATUS_UNSUPPORTED;
}

}  // extern "C"
