// System Events, the stand-in: it keeps the user's login items as XDG
// autostart entries and serves them as 'logi' elements to whoever asks
// over the event bus (see README). `SystemEvents --list` prints them.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "autostart_store.h"
#include "login_item_service.h"
#include "platform/command_line/command_line.h"
#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/events/login_item_requests.h"
#include "platform/services/backends.h"

using namespace platform;
using system_events::AutostartStore;
using system_events::LoginItemService;

namespace {

LoginItemService& service() {
    static LoginItemService served(AutostartStore::fromEnvironment());
    return served;
}

void answer(const AppleEvent& event, AppleEvent& reply) {
    OSErr err = noErr;
    const auto request = readLoginItemRequest(event, &err);
    if (request) {
        switch (request->kind) {
            case LoginItemRequest::Kind::List: {
                AEDescList list;
                AECreateList(nullptr, 0, false, &list);
                for (const auto& item : service().list()) {
                    const AERecord element = loginItemElement(item.path, item.hidden);
                    AEPutDesc(&list, 0, &element);
                }
                AEPutParamDesc(&reply, keyDirectObject, &list);
                break;
            }
            case LoginItemRequest::Kind::Create:
                err = service().add(request->path, request->hidden.value_or(false));
                break;
            case LoginItemRequest::Kind::Delete:
                err = service().remove(request->elementNumber);
                break;
        }
    }
    putErrorNumber(&reply, err);
}

int list() {
    const AutostartStore store = AutostartStore::fromEnvironment();
    std::printf("# login items of %s\n", store.userFolder().c_str());
    int n = 0;
    for (const auto& item : store.items()) {
        const char* hidden = !item.hidden ? "-" : *item.hidden ? "hidden" : "shown";
        std::printf("%d\t%s\t%s\t%s\n", ++n, item.path.c_str(), hidden, item.file.c_str());
    }
    return 0;
}

// On standard error with status 2, or asked for with --help.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: SystemEvents          serve the login items (the agent starts it this way)\n"
                 "       SystemEvents --list   print the login items: number, path, hidden flag, entry file\n"
                 "       SystemEvents --version | --help\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return list();
    if (platform::command_line::asksVersion(argc, argv)) return platform::command_line::printVersion("SystemEvents");
    if (platform::command_line::asksHelp(argc, argv)) return usage(true);
    if (argc != 1) return usage();
    // A background application with no window: it needs no display, and it
    // must outlive one (an agent whose X server died settles its login item here).
    auto desktop = makeHostPlatform(argc, argv, {.windowless = true});
    install(desktop.get());
    auto* manager = AppleEventManager::sharedAppleEventManager();
    for (const char* id : {"getd", "crel", "delo"})
        manager->setEventHandler(answer, fourCC("core"), fourCCFromString(id));
    // Nobody can reach us once the session's bus is gone: end with it.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, [] {
        if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::quit();
    });
    busWatch.start(2000);
    const int status = desktop->runMainLoop();
    install(nullptr);
    return status;
}
