// A bundle application made for a test: <folder>/<name>.app with an
// Info.plist and a copy of the stand-in application as its executable.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::host::testing {

struct TestBundle {
    std::string path;        // <folder>/<name>.app
    std::string executable;  // its Contents/MacOS/<exe>
};

// `program` is copied in as the executable; none when empty.
inline TestBundle makeTestBundle(const std::string& folder, const std::string& name, const std::string& identifier,
                                 const std::string& program = VANTLE_HOST_TEST_APP) {
    namespace fs = std::filesystem;
    TestBundle bundle;
    bundle.path = folder + "/" + name + ".app";
    const std::string exeName = "stand in";  // a space: nothing may split it
    bundle.executable = bundle.path + "/Contents/MacOS/" + exeName;
    fs::create_directories(bundle.path + "/Contents/MacOS");
    std::ofstream(bundle.path + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleExecutable</key><string>"
        << exeName << "</string>\n<key>CFBundleIdentifier</key><string>" << identifier
        << "</string>\n<key>CFBundleName</key><string>" << name
        << "</string>\n<key>CFBundleSignature</key><string>TsAp</string>\n"
           "<key>CFBundlePackageType</key><string>APPL</string>\n</dict></plist>\n";
    if (!program.empty()) fs::copy_file(program, bundle.executable);
    return bundle;
}

}  // namespace platform::host::testing
