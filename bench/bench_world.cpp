/*
 * Builds the model desktop on disk and makes it the process's platform. The constructor installs
 * the model, empties the process-wide caches, writes both Info.plist files, links the companion
 * behind the alias and names the agent as main bundle; the destructor takes these global settings
 * back. Because that state is shared by the process, only one BenchWorld should live at a time.
 * Callers check ready() first, since without a temporary folder there is no model behind the other
 * methods.
 */
#include "bench_world.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/ui/image.h"
#include "utility/Vantle_Utility.h"

namespace fs = std::filesystem;
using namespace platform;

namespace bench {

namespace {

constexpr const char* kCompanionIdentifier = "org.vantle.scan";
// Goes into the agent's WQDataSourceName and also names the bundle folder, so that
// dsBtnFunctionCheck arrives at the bundle made by installDataSource.
constexpr const char* kDataSourceName = "Bench Scanner.ds";
constexpr const char* kDataSourceExecutable = "BenchScanner";

bool writeFile(const std::string& path, const std::string& contents) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return !ec && static_cast<bool>(out);
}

// An empty serialisation counts as failure, so no empty Info.plist is written.
bool writeInfoPlist(const std::string& bundle, const std::map<std::string, std::string>& keys) {
    std::vector<std::pair<std::string, ObjectPtr>> entries;
    for (const auto& [key, value] : keys) entries.emplace_back(key, makeString(value));
    const std::string xml = dataFromPropertyList(makeDictionary(std::move(entries)));
    return !xml.empty() && writeFile(bundle + "/Contents/Info.plist", xml);
}

}  // namespace

BenchWorld::BenchWorld() {
    if (temp_.path().empty()) return;
    world_ = std::make_unique<model::ModelPlatform>(temp_.path());
    install(world_.get());
    // Values cached under an earlier platform would otherwise be served in this world.
    Vantle_Utility::resetProcessCaches();
    Image::clearNamedImageCache();
    Bundle::setPreferredLanguages({"en"});

    const std::string apps = temp_.path() + "/apps";
    const std::string agent = apps + "/Vantle Agent.app";
    const std::string companion = apps + "/Vantle Scan.app";
    // Must match what getMainAppPath derives from WQMainAppName: "Vantle Scan.app" without its
    // extension.
    const std::string alias = agent + "/Contents/SharedSupport/Vantle Scan";
    bool ok =
        writeInfoPlist(agent, {{"CFBundleIdentifier", "org.vantle.agent"},
                               {"CFBundleExecutable", "VantleAgent"},
                               {"WQMainAppName", "Vantle Scan.app"},
                               {"WQDataSourceName", kDataSourceName},
                               {"WQTwainDriverName", kDataSourceName}}) &&
        writeInfoPlist(companion, {{"CFBundleIdentifier", kCompanionIdentifier}, {"CFBundleExecutable", "VantleScan"}});
    std::error_code ec;
    fs::create_directories(fs::path(alias).parent_path(), ec);
    // A symbolic link plays the alias; a real folder here would be turned down by getMainAppPath.
    if (!ec) fs::create_symlink(companion, alias, ec);
    ready_ = ok && !ec;
    Bundle::setMainBundlePath(agent);
}

// The model is uninstalled in the body, before the members go: world_ is destroyed first and the
// folder below it after that.
BenchWorld::~BenchWorld() {
    Bundle::setMainBundlePath(std::nullopt);
    Image::clearNamedImageCache();
    Vantle_Utility::resetProcessCaches();
    install(nullptr);
}

std::string BenchWorld::settingsFile() const {
    const auto& folders = world_->folders();
    return folders.hostPath(folders.homeDirectory() + "/Library/Preferences/" + kCompanionIdentifier + ".plist");
}

bool BenchWorld::installDataSource(void* statusFunction) {
    const std::string bundle = temp_.path() + "/Library/Image Capture/TWAIN Data Sources/" + kDataSourceName;
    if (!writeInfoPlist(bundle, {{"CFBundleExecutable", kDataSourceExecutable}})) return false;
    const std::string executable = bundle + "/Contents/MacOS/" + kDataSourceExecutable;
    // The file can stay empty because the function comes from the registration below, which is
    // keyed by this same path.
    if (!writeFile(executable, "")) return false;
    world_->loader().registerLibrary(executable, {{"GetZKButtonStatus", statusFunction}});
    return true;
}

}  // namespace bench
