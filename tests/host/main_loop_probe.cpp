// Ends its main loop the way its argument says, and prints a line each time
// its application delegate hears applicationWillTerminate:
//   host_main_loop_probe terminate|quit|exit
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/backends.h"
#include "platform/services/platform.h"

namespace {

class Delegate final : public platform::ApplicationDelegate {
public:
    void applicationWillTerminate(const platform::Notification&) override {
        std::puts("will terminate");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string how = argc == 2 ? argv[1] : "";
    if (how != "terminate" && how != "quit" && how != "exit") return 2;
    auto host = platform::makeHostPlatform(argc, argv);
    platform::install(host.get());
    Delegate delegate;
    platform::NSApp().setDelegate(&delegate);
    QTimer::singleShot(0, [how] {
        if (how == "terminate") platform::NSApp().terminate(nullptr);
        if (how == "quit") QCoreApplication::quit();  // as the session manager's quit event does
        if (how == "exit") std::exit(3);              // as Qt does when the X server goes
    });
    const int status = host->runMainLoop();
    std::puts("loop ended");
    platform::install(nullptr);
    return status;
}
