/*
 * Builds and removes the simulated desktop around each test. SetUp installs a model platform over
 * a temporary folder, clears state left in process-wide caches, and writes the agent's and the
 * companion's bundles as real files; the helpers then rewrite parts of them. The scripted scanner
 * function is a plain C function without a fixture argument, so it reads its script and moves the
 * model clock through two file-level variables. The free functions at the end search the events
 * recorded by the model bus.
 */
#include "agent_world.h"

#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/typedstream.h"
#include "platform/foundation/ui/image.h"
#include "utility/Vantle_Utility.h"

namespace fs = std::filesystem;
using namespace platform;

namespace agent_test {

namespace {

// Shared by the scanner function and the fixture's scanner reference, so a change made in a test
// takes effect on the next call.
ScannerScript gScript;
model::ModelPlatform* gWorld = nullptr;

// Calls are counted from zero, and each sequence is used up before the fixed value takes over.
// With buttonSequence {1, 2} and buttonStatus 0, the calls report 1, 2, 0, 0 and so on;
// connectSequence works the same way for the result.
extern "C" std::int32_t scriptedButtonStatus(std::uint32_t* button, std::uint32_t* usbLocation) {
    ScannerScript& s = gScript;
    const std::size_t call = static_cast<std::size_t>(s.calls++);
    // The clock moves before the answer is given, so the caller sees the time as already spent
    // when the call returns.
    if (gWorld && s.secondsPerCall > 0) gWorld->jump(s.secondsPerCall);
    // With writeButton off, both outputs keep whatever the caller had in them, while the connect
    // status is still returned.
    if (s.writeButton) {
        *button = call < s.buttonSequence.size() ? s.buttonSequence[call] : s.buttonStatus;
        *usbLocation = 0x1234;
    }
    return call < s.connectSequence.size() ? s.connectSequence[call] : s.connectStatus;
}

void writeFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

void writePng(const std::string& path, QRgb colour) {
    fs::create_directories(fs::path(path).parent_path());
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(QString::fromStdString(path), "PNG");
}

}  // namespace

AgentWorld::AgentWorld() : scanner(gScript) {}

void AgentWorld::SetUp() {
    ASSERT_FALSE(temp.path().empty());
    world = std::make_unique<model::ModelPlatform>(temp.path());
    install(world.get());
    gWorld = world.get();
    // Assigned in place, so the reference bound in the constructor stays valid and each test
    // starts from the default script with the call count at zero.
    gScript = ScannerScript{};
    Vantle_Utility::resetProcessCaches();
    Image::clearNamedImageCache();
    Bundle::setPreferredLanguages({"en"});

    writeAgentInfo();
    const std::string resources = agentApp() + "/Contents/Resources";
    writeFile(resources + "/en.lproj/Localizable.strings",
              "\"CloseApp\" = \"Quit\";\n\"VersionInfo\" = \"About\";\n\"LaunchApp\" = \"Open Scan\";\n"
              "\"Error\" = \"Error\";\n\"OK\" = \"OK\";\n\"Err_Message\" = \"%s cannot be started.\";\n");
    writePng(resources + "/kiv_osx.png", qRgb(0, 0, 255));
    writePng(resources + "/kiv_osx_disable.png", qRgb(128, 128, 128));
    // The executables are empty files: they only need to exist at the right path and are never
    // run.
    writeFile(agentExecutable(), "");
    makeCompanion(companionApp());
    makeAlias(aliasPath(), companionApp());
    // The main bundle keeps what it read, so it is opened again after the strings and images have
    // been written.
    Bundle::setMainBundlePath(agentApp());
}

void AgentWorld::TearDown() {
    Bundle::setMainBundlePath(std::nullopt);
    Image::clearNamedImageCache();
    Vantle_Utility::resetProcessCaches();
    gWorld = nullptr;
    // The backend is uninstalled before it is destroyed; the other order would leave current()
    // returning a dangling reference.
    install(nullptr);
    world.reset();
}

void AgentWorld::writeInfoPlist(const std::string& bundle, const std::map<std::string, std::string>& keys) {
    std::vector<std::pair<std::string, ObjectPtr>> entries;
    for (const auto& [k, v] : keys) entries.emplace_back(k, makeString(v));
    writeFile(bundle + "/Contents/Info.plist", dataFromPropertyList(makeDictionary(std::move(entries))));
}

void AgentWorld::writeAgentInfo(const std::map<std::string, std::string>& overrides,
                                const std::vector<std::string>& without) {
    std::map<std::string, std::string> keys{{"CFBundleIdentifier", "org.vantle.agent"},
                                            {"CFBundleExecutable", "VantleAgent"},
                                            {"WQMainAppName", "Vantle Scan.app"},
                                            {"WQDataSourceName", "Scripted Scanner.ds"},
                                            {"WQTwainDriverName", "Scripted Scanner.ds"}};
    for (const auto& [k, v] : overrides) keys[k] = v;
    // Removal comes after the overrides, so a key named in both ends up absent.
    for (const auto& k : without) keys.erase(k);
    writeInfoPlist(agentApp(), keys);
    // The main bundle keeps what it read; open it again.
    Bundle::setMainBundlePath(agentApp());
}

void AgentWorld::makeCompanion(const std::string& path, const std::string& identifier) {
    std::map<std::string, std::string> keys{{"CFBundleExecutable", "VantleScan"}};
    // An empty identifier leaves the key out altogether, which gives a companion bundle without an
    // identifier.
    if (!identifier.empty()) keys["CFBundleIdentifier"] = identifier;
    writeInfoPlist(path, keys);
    writeFile(path + "/Contents/MacOS/VantleScan", "");
}

void AgentWorld::makeAlias(const std::string& link, const std::string& target) {
    fs::create_directories(fs::path(link).parent_path());
    std::error_code ec;
    // create_symlink fails if the name is taken, so an old link goes first. The error code form
    // keeps a failed removal from throwing.
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

void AgentWorld::writeAgentImage(const std::string& name, unsigned rgb) {
    // The colour is given without alpha and made opaque here: 0x336699 becomes 0xff336699.
    writePng(agentApp() + "/Contents/Resources/" + name + ".png", 0xff000000u | rgb);
}

void AgentWorld::writeCompanionSettings(const ObjectPtr& settings) {
    // Two layers: the settings are archived as a typed stream, and those bytes become a single
    // data value in the property list.
    const auto archive = makeData(encodeTypedStream(settings));
    writeFile(preferencesFolder() + "/org.vantle.scan.plist",
              dataFromPropertyList(
                  makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"ZK_AppSetting", archive}})));
}

std::string AgentWorld::dataSourceFolder() const {
    return temp.path() + "/Library/Image Capture/TWAIN Data Sources/Scripted Scanner.ds";
}

void AgentWorld::installScanner() {
    writeInfoPlist(dataSourceFolder(), {{"CFBundleExecutable", "Scripted"}});
    const std::string executable = dataSourceFolder() + "/Contents/MacOS/Scripted";
    writeFile(executable, "");
    // The file on disk is empty. The model loader matches its path and hands out the address of
    // the scripted function for the exported name.
    world->loader().registerLibrary(executable,
                                    {{"GetZKButtonStatus", reinterpret_cast<void*>(&scriptedButtonStatus)}});
}

ProcessSerialNumber AgentWorld::runProcess(std::optional<std::string> executable, std::optional<std::string> identifier,
                                           std::optional<std::string> bundlePath) {
    model::ModelProcess p;
    p.executable = std::move(executable);
    p.bundleIdentifier = std::move(identifier);
    p.bundlePath = std::move(bundlePath);
    p.name = "process";
    return world->processes().add(std::move(p));
}

std::shared_ptr<VantleCntlr> AgentWorld::startAgent() {
    return VantleCntlr::create();
}

// The results point into bus.sent and dangle once it is cleared, so use them before that. Entries
// without an event are skipped.
std::vector<const model::ModelEventBus::Sent*> sentEvents(const model::ModelEventBus& bus,
                                                          const std::string& classAndID) {
    std::vector<const model::ModelEventBus::Sent*> out;
    for (const auto& s : bus.sent) {
        if (!s.event.event) continue;
        const std::string name = fourCCString(s.event.event->eventClass) + "/" + fourCCString(s.event.event->eventID);
        if (name == classAndID) out.push_back(&s);
    }
    return out;
}

// The array of five takes exactly a four-character literal and its terminator. An empty result
// means either that the parameter is missing or that it holds no data.
std::vector<std::uint8_t> paramBytes(const AEDesc& event, const char (&keyword)[5]) {
    for (const auto& [k, d] : event.items)
        if (k == fourCC(keyword)) return d.data;
    return {};
}

}  // namespace agent_test
