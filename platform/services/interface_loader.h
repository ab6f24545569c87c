// The main interface file and the application main loop.
//
// The interface file is an XML property list in the bundle's Resources,
// named by the Info.plist key "NSMainNibFile" with the extension
// "interface". It lists windows and objects to create, the outlets to
// connect and which object is the application's delegate:
//
//   Windows:  [{Name, Class, Title, Frame: [x y w h],
//               Views: [{Kind: ImageView|TextField, Tag, Frame: [x y w h]}]}]
//   Objects:  [{Name, Class, Outlets: {outlet: window name}}]
//   ApplicationDelegate: object name
//
// Windows are made first, then the objects in order (their construction is
// their init), then outlets are connected, then every object is woken.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/services/platform.h"

namespace platform {

class InterfaceObject {
public:
    virtual ~InterfaceObject() = default;
    virtual void connectOutlet(const std::string& name, const WindowPtr& window) = 0;
    virtual void awakeFromNib() {}
    virtual ApplicationDelegate* asApplicationDelegate() { return nullptr; }
};

// Classes the interface file may name. An object factory may answer null,
// as an init that fails does.
using ObjectFactory = std::function<std::shared_ptr<InterfaceObject>()>;
using WindowFactory = std::function<WindowPtr(std::string title, Rect frame)>;
void registerObjectClass(const std::string& name, ObjectFactory factory);
void registerWindowClass(const std::string& name, WindowFactory factory);

struct LoadedInterface {
    std::vector<WindowPtr> windows;
    std::vector<std::shared_ptr<InterfaceObject>> objects;
};

// Loads the main bundle's main interface file; false when it cannot be read.
bool loadMainInterface(LoadedInterface& out);

// Loads the main interface file and runs the installed backend's main loop.
// The loaded objects live until the process ends.
int NSApplicationMain(int argc, char** argv);

}  // namespace platform
