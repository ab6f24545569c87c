// A model desktop with the agent's menu images, job titles and desktop icons
// in colours a test can tell apart, and a way to write the job list.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "agent_world.h"
#include "platform/foundation/core/object.h"

namespace agent_test {

// One solid colour per image, so a pixel tells which image was drawn there.
namespace colour {
constexpr QRgb kDeviceButton = 0xFFFF0000;
constexpr QRgb kFirstScan = 0xFF00FF00;
constexpr QRgb kSaveAsFile = 0xFF0000FF;
constexpr QRgb kAttachToMail = 0xFFFFFF00;
constexpr QRgb kPrint = 0xFFFF00FF;
constexpr QRgb kOpenByApp = 0xFF00FFFF;
constexpr QRgb kGeneral = 0xFF800000;
constexpr QRgb kFolderIcon = 0xFFC89600;
constexpr QRgb kFileIcon = 0xFF646464;
constexpr QRgb kClear = 0x00000000;
}  // namespace colour

// "general_16" is 12 x 12, so a test sees that a fallback keeps its own size.
constexpr int kGeneralSide = 12;

struct Job {
    std::optional<std::int64_t> btnState, funcType, num;
    platform::ObjectPtr path, title;
};

class MenuWorld : public AgentWorld {
protected:
    void SetUp() override;

    // The settings file with these flags and, unless `jobs` is null, this job list.
    void writeSettings(const std::optional<std::vector<Job>>& jobs,
                       std::vector<std::pair<std::string, platform::ObjectPtr>> flags = {});
    void writeJobs(const std::vector<Job>& jobs) { writeSettings(jobs); }
    void writeSettingsObject(const platform::ObjectPtr& settings);
    void removeSettings();

    // The menu after a person clicked the status item.
    platform::MenuPtr openedMenu();
    std::vector<std::int32_t> tags();
    std::vector<std::string> titles();

    // An image file of one colour.
    std::string writeImageFile(const std::string& name, QRgb rgb, int side = 16);
    // An application bundle at `path`.
    void makeApplication(const std::string& path);
};

// The colour at (x, y) in the image's own coordinates (origin lower left).
QRgb pixelAt(const platform::Image& image, int x, int y);
// Every pixel of the rectangle has that colour.
bool filled(const platform::Image& image, int x, int y, int width, int height, QRgb rgb);

}  // namespace agent_test
