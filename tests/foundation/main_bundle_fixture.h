// A main bundle in a temporary folder, set for the test's lifetime.
#pragma once

#include <string>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/ui/image.h"
#include "support/temp_folder.h"

namespace platform::testing {

// A minimal Info.plist; `extra` is XML of further key/value pairs.
inline std::string infoPlistXml(const std::string& extra) {
    // The extra text goes into the dictionary as it is, without escaping, so it must be
    // well-formed key and value pairs. Empty text gives an empty dictionary.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           extra + "</dict>\n</plist>\n";
}

// The main bundle path is global, so two of these must not overlap: the first to go would unset
// the path for both.
class MainBundle {
public:
    explicit MainBundle(const std::string& infoExtra = "") {
        bundle_ = folder_.makeFolder("Agent.app");
        folder_.write("Agent.app/Contents/Info.plist", infoPlistXml(infoExtra));
        folder_.makeFolder("Agent.app/Contents/Resources");
        Bundle::setMainBundlePath(bundle_);
        // Images cached from an earlier bundle would otherwise answer for the same names here.
        Image::clearNamedImageCache();
    }
    ~MainBundle() {
        // Runs before the members are destroyed, so the path is unset before folder_ goes.
        Bundle::setMainBundlePath(std::nullopt);
        Image::clearNamedImageCache();
    }
    MainBundle(const MainBundle&) = delete;
    MainBundle& operator=(const MainBundle&) = delete;

    [[nodiscard]] const std::string& path() const { return bundle_; }
    std::string writeResource(const std::string& relative, const std::string& contents) const {
        return folder_.write("Agent.app/Contents/Resources/" + relative, contents);
    }
    [[nodiscard]] std::string resources() const { return bundle_ + "/Contents/Resources"; }

private:
    TempFolder folder_;
    std::string bundle_;
};

}  // namespace platform::testing
