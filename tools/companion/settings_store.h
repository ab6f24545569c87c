// The stand-in's settings: four flags and a job list, kept where the agent
// reads them, as a property list whose ZK_AppSetting holds the archived
// settings dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/core/object.h"

namespace companion {

struct Job {
    std::string title;
    std::int32_t number = 0;
    std::int32_t buttonState = -1;
    std::int32_t functionType = 0;
    std::optional<std::string> iconPath;
};

// The companion's own settings, under keys of its own ("VantleScan_...")
// beside the ones the agent reads; empty or 0: the default.
struct ScanSettings {
    std::string device;  // a SANE name
    std::int32_t resolution = 0;
    std::string mode;          // Color, Gray, Lineart
    std::string source;        // Flatbed, ADF...
    std::string page;          // A4, A5, Letter, Legal
    std::string format;        // pdf, png, jpeg
    std::string folder;        // where documents go
    std::string compression;   // a PDF's pages: auto, lossless, jpeg
    std::int32_t quality = 0;  // JPEG quality, 1..100
    std::string ocr;           // "on": a PDF gets searchable text
    std::string language;      // for it, Tesseract's name ("eng", "deu+eng"); empty: from the locale
};

struct Settings {
    bool modal = false;
    std::int32_t appState = 0;
    bool startOnConnect = false;
    bool showInLogin = true;
    bool hasJobList = true;
    std::vector<Job> jobs;
    ScanSettings scan;
};

Settings defaultSettings();
platform::ObjectPtr toDictionary(const Settings& settings);
Settings fromDictionary(const platform::ObjectPtr& dictionary);

// "~/Library/Preferences/<identifier>.plist" on this machine.
std::string settingsFilePath(const std::string& bundleIdentifier);
// Nothing when there is no readable settings file.
std::optional<Settings> loadSettings(const std::string& path);
// Written to a temporary file and renamed: a reader never sees half a file.
bool saveSettings(const std::string& path, const Settings& settings, std::string* error);

}  // namespace companion
