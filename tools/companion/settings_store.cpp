/*
 * Converts settings between the Settings struct and a dictionary of keyed objects, and moves that
 * dictionary to and from disk. Saving runs toDictionary, archives the result as a typed stream and
 * wraps the bytes as data under ZK_AppSetting in an outer property list; loading undoes these
 * layers in reverse and ends in fromDictionary. One table of text keys serves both directions, so
 * a text setting added there is written and read alike.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/foundation/files/file_system.h"
#include "platform/foundation/files/path_string.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"

namespace companion {

using namespace platform;
using Entries = std::vector<std::pair<std::string, ObjectPtr>>;

// The companion's own text settings, each under its key.
constexpr std::pair<const char*, std::string ScanSettings::*> kScanTextKeys[] = {
    {"VantleScan_Device", &ScanSettings::device},           {"VantleScan_Mode", &ScanSettings::mode},
    {"VantleScan_Source", &ScanSettings::source},           {"VantleScan_PageSize", &ScanSettings::page},
    {"VantleScan_Format", &ScanSettings::format},           {"VantleScan_Folder", &ScanSettings::folder},
    {"VantleScan_Compression", &ScanSettings::compression}, {"VantleScan_Ocr", &ScanSettings::ocr},
    {"VantleScan_Language", &ScanSettings::language}};

// Also fromDictionary's answer to a null or non-dictionary object. A dictionary that merely lacks
// the job list gets none of these jobs.
Settings defaultSettings() {
    Settings s;
    s.jobs = {
        Job{"Quick Scan", -1, 1, 0, std::nullopt},
        Job{"Scan to PDF", 1, 2, 0, std::nullopt},
        Job{"Scan to E-mail", 2, 4, 1, std::nullopt},
        Job{"Scan and Print", 3, -1, 2, std::string("Printer")},
    };
    return s;
}

ObjectPtr toDictionary(const Settings& s) {
    Entries entries{{"ZK_IsModal", makeBool(s.modal)},
                    {"ZK_AppState", makeInt(s.appState)},
                    {"ZK_StartAppPlugInScn", makeBool(s.startOnConnect)},
                    {"ZK_ShowIcnLogInPC", makeBool(s.showInLogin)}};
    // Without a job list the key is left out, not written as an empty array: fromDictionary sets
    // hasJobList by the array's presence, so an empty list and no list stay distinct.
    if (s.hasJobList) {
        std::vector<ObjectPtr> jobs;
        for (const auto& j : s.jobs) {
            Entries job{{"ZKMenu_TitleStr", makeString(j.title)},
                        {"ZKMenu_Num", makeInt(j.number)},
                        {"ZKMenu_BtnState", makeInt(j.buttonState)},
                        {"ZKMenu_FuncType", makeInt(j.functionType)}};
            if (j.iconPath) job.emplace_back("ZKMenu_FuncIcnsPath", makeString(*j.iconPath));
            jobs.push_back(makeDictionary(std::move(job)));
        }
        entries.emplace_back("ZK_JobMdlArray", makeArray(std::move(jobs)));
    }
    const ScanSettings& scan = s.scan;
    // Defaults are not written: an empty text, or a number of 0 or less, leaves its key out, and
    // reading then yields the default again.
    for (const auto& [key, field] : kScanTextKeys)
        if (!(scan.*field).empty()) entries.emplace_back(key, makeString(scan.*field));
    if (scan.resolution > 0) entries.emplace_back("VantleScan_Resolution", makeInt(scan.resolution));
    if (scan.quality > 0) entries.emplace_back("VantleScan_Quality", makeInt(scan.quality));
    return makeDictionary(std::move(entries));
}

namespace {
// A missing key and a value that is not a number both give nothing, so the callers keep their
// default in either case.
std::optional<std::int64_t> integer(const Dictionary& d, std::string_view key) {
    auto v = d.objectForKey(key);
    const auto* n = v ? v->as<Number>() : nullptr;
    if (!n) return std::nullopt;
    return n->int64Value();
}
}  // namespace

Settings fromDictionary(const ObjectPtr& dictionary) {
    Settings s;
    s.jobs.clear();
    const auto* d = dictionary ? dictionary->as<Dictionary>() : nullptr;
    if (!d) return defaultSettings();
    if (auto v = integer(*d, "ZK_IsModal")) s.modal = *v != 0;
    if (auto v = integer(*d, "ZK_AppState")) s.appState = static_cast<std::int32_t>(*v);
    if (auto v = integer(*d, "ZK_StartAppPlugInScn")) s.startOnConnect = *v != 0;
    if (auto v = integer(*d, "ZK_ShowIcnLogInPC")) s.showInLogin = *v != 0;
    for (const auto& [key, field] : kScanTextKeys) s.scan.*field = stringValue(d->objectForKey(key)).value_or("");
    if (auto v = integer(*d, "VantleScan_Resolution")) s.scan.resolution = static_cast<std::int32_t>(*v);
    // A quality outside 1..100, such as 150, is dropped and the field stays 0, the default.
    if (auto v = integer(*d, "VantleScan_Quality"); v && *v > 0 && *v <= 100)
        s.scan.quality = static_cast<std::int32_t>(*v);
    auto jobs = d->objectForKey("ZK_JobMdlArray");
    const auto* array = jobs ? jobs->as<Array>() : nullptr;
    s.hasJobList = array != nullptr;
    if (!array) return s;
    for (const auto& item : array->items) {
        const auto* job = item ? item->as<Dictionary>() : nullptr;
        // An entry that is not a dictionary is skipped, so the list may come back shorter. Fields
        // missing inside a job get the same values as Job's own initialisers, for example -1 for
        // buttonState.
        if (!job) continue;
        Job j;
        j.title = stringValue(job->objectForKey("ZKMenu_TitleStr")).value_or("");
        j.number = static_cast<std::int32_t>(integer(*job, "ZKMenu_Num").value_or(0));
        j.buttonState = static_cast<std::int32_t>(integer(*job, "ZKMenu_BtnState").value_or(-1));
        j.functionType = static_cast<std::int32_t>(integer(*job, "ZKMenu_FuncType").value_or(0));
        j.iconPath = stringValue(job->objectForKey("ZKMenu_FuncIcnsPath"));
        s.jobs.push_back(std::move(j));
    }
    return s;
}

std::string settingsFilePath(const std::string& bundleIdentifier) {
    const std::string folder = stringByExpandingTildeInPath("~/Library/Preferences");
    return hostPath(stringByAppendingPathComponent(folder, bundleIdentifier + ".plist"));
}

// No file, no data under ZK_AppSetting and bytes that do not decode all give nothing. A stream
// that decodes to something other than a dictionary gives the default settings instead.
std::optional<Settings> loadSettings(const std::string& path) {
    auto file = dictionaryWithContentsOfFile(path);
    if (!file) return std::nullopt;
    auto data = file->as<Dictionary>()->objectForKey("ZK_AppSetting");
    const auto* bytes = data ? data->as<Data>() : nullptr;
    if (!bytes) return std::nullopt;
    auto decoded = decodeTypedStream(bytes->bytes);
    if (!decoded.ok()) return std::nullopt;
    return fromDictionary(decoded.contents->root);
}

// The outer property list is built anew with ZK_AppSetting as its one key; whatever else the file
// held at that level is not carried over. error may be null.
bool saveSettings(const std::string& path, const Settings& settings, std::string* error) {
    auto fail = [error](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    auto archive = encodeTypedStream(toDictionary(settings));
    if (archive.empty()) return fail("cannot archive the settings");
    const std::string xml =
        dataFromPropertyList(makeDictionary(Entries{{"ZK_AppSetting", makeData(std::move(archive))}}));
    if (xml.empty()) return fail("cannot write the property list");

    std::error_code ec;
    // A failure is not reported here: if the folder is still missing, mkstemp fails and its errno
    // makes the message.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Beside the target, since a rename replaces a file atomically only within one file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    // A short write counts as failure. The fsync comes before the rename, so the name does not
    // move to contents that have yet to reach the disk.
    bool ok = ::write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size()) && fsync(fd) == 0;
    // close stands first in the expression, so the descriptor is closed after a failed write too.
    ok = (close(fd) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Copied before std::remove, which may set errno itself.
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return fail(path + ": " + why);
    }
    return true;
}

}  // namespace companion
