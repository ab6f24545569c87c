// Started from inside a bundle by the launch tests: writes the main bundle
// the host backend found for it ("none" when it found none) to the file
// named by its argument, then ends.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/foundation/files/bundle.h"
#include "platform/services/backends.h"

int main(int argc, char** argv) {
    auto host = platform::makeHostPlatform(argc, argv);
    if (argc < 2) return 2;
    const auto bundle = platform::Bundle::mainBundle();
    std::ofstream(std::string(argv[1]) + ".tmp") << (bundle ? bundle->bundlePath() : std::string("none")) << '\n';
    std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
    return 0;
}
