/*
 * Turns the main bundle's interface property list into live windows and objects, then enters the
 * backend's main loop. Factories registered by class name are looked up while the list is read, so
 * they have to be registered before loading starts. Small readers turn missing or mistyped entries
 * into defaults, which lets the loader skip a bad entry and carry on with the rest. Each
 * successful load is also kept in a process-wide list, because others hold plain pointers into it.
 */
#include "platform/services/interface_loader.h"

#include <map>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/foundation/formats/property_list.h"

namespace platform {

namespace {

// A function's static is made on first use, so a class can be registered from another file's
// static initializer, whatever order those run in.
std::map<std::string, ObjectFactory>& objectClasses() {
    static std::map<std::string, ObjectFactory> classes;
    return classes;
}

std::map<std::string, WindowFactory>& windowClasses() {
    static std::map<std::string, WindowFactory> classes;
    return classes;
}

// What was loaded stays alive for the process: the application keeps a
// plain pointer to its delegate, and the backend to adopted windows.
std::vector<LoadedInterface>& loadedInterfaces() {
    static std::vector<LoadedInterface> loaded;
    return loaded;
}

const Dictionary* asDictionary(const ObjectPtr& o) {
    return o ? o->as<Dictionary>() : nullptr;
}

// The reference points into the array held by the dictionary, or to the shared empty list, so the
// dictionary must outlive the loop over it.
const std::vector<ObjectPtr>& itemsOf(const Dictionary& d, std::string_view key) {
    static const std::vector<ObjectPtr> none;
    const auto value = d.objectForKey(key);
    const auto* array = value ? value->as<Array>() : nullptr;
    return array ? array->items : none;
}

std::string stringOf(const Dictionary& d, std::string_view key) {
    return stringValue(d.objectForKey(key)).value_or("");
}

// [x y w h]; anything else is an empty rectangle at the origin.
Rect frameOf(const Dictionary& d) {
    const auto value = d.objectForKey("Frame");
    const auto* array = value ? value->as<Array>() : nullptr;
    // All four numbers or none: [10 20 300], or a string among the four, gives the empty rectangle
    // and not a partly filled one.
    if (!array || array->items.size() != 4) return {};
    double numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto* n = array->items[i] ? array->items[i]->as<Number>() : nullptr;
        if (!n) return {};
        numbers[i] = n->doubleValue();
    }
    return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::int32_t tagOf(const Dictionary& d) {
    const auto value = d.objectForKey("Tag");
    const auto* n = value ? value->as<Number>() : nullptr;
    return n ? n->int32Value() : 0;
}

// An unknown kind gives null, and makeWindow then leaves that view out.
std::shared_ptr<View> makeView(const Dictionary& d) {
    const std::string kind = stringOf(d, "Kind");
    if (kind == "ImageView") return std::make_shared<ImageView>(frameOf(d), tagOf(d));
    if (kind == "TextField") return std::make_shared<TextField>(frameOf(d), tagOf(d));
    return nullptr;
}

WindowPtr makeWindow(const Dictionary& d) {
    const std::string title = stringOf(d, "Title");
    const Rect frame = frameOf(d);
    WindowPtr window;
    const auto& classes = windowClasses();
    if (const auto it = classes.find(stringOf(d, "Class")); it != classes.end() && it->second)
        window = it->second(title, frame);
    // An unregistered class, an empty factory and a factory that answers null all end here with a
    // plain window, so a window entry is not lost for its class name.
    if (!window) window = std::make_shared<Window>(title, frame);
    for (const auto& item : itemsOf(d, "Views")) {
        const auto* viewEntry = asDictionary(item);
        if (!viewEntry) continue;
        if (auto view = makeView(*viewEntry)) window->contentView()->addSubview(std::move(view));
    }
    return window;
}

// Unlike windows, objects have no plain fallback: null makes the loader drop the entry.
std::shared_ptr<InterfaceObject> makeObject(const Dictionary& d) {
    const auto& classes = objectClasses();
    const auto it = classes.find(stringOf(d, "Class"));
    if (it == classes.end() || !it->second) return nullptr;
    return it->second();
}

// The entry is a plain pointer into the parsed property list, valid only while loadMainInterface
// holds the root.
struct NamedObject {
    std::string name;
    const Dictionary* entry;
    std::shared_ptr<InterfaceObject> object;
};

}  // namespace

// Registering a name again replaces its earlier factory.
void registerObjectClass(const std::string& name, ObjectFactory factory) {
    objectClasses()[name] = std::move(factory);
}

void registerWindowClass(const std::string& name, WindowFactory factory) {
    windowClasses()[name] = std::move(factory);
}

bool loadMainInterface(LoadedInterface& out) {
    if (!hasCurrent()) return false;
    const auto bundle = Bundle::mainBundle();
    if (!bundle) return false;
    const auto fileName = stringValue(bundle->objectForInfoDictionaryKey("NSMainNibFile"));
    if (!fileName || fileName->empty()) return false;
    const auto path = bundle->pathForResource(*fileName, "interface");
    if (!path) return false;
    const auto root = dictionaryWithContentsOfFile(hostPath(*path));
    const auto* interface = asDictionary(root);
    if (!interface) return false;

    // Every return of false lies above this point, so a failed load has adopted no window and
    // leaves the caller's result untouched.
    Platform& platform = current();
    LoadedInterface loaded;
    std::map<std::string, WindowPtr> windowsByName;
    for (const auto& item : itemsOf(*interface, "Windows")) {
        const auto* entry = asDictionary(item);
        if (!entry) continue;
        auto window = makeWindow(*entry);
        // With duplicate names the first window keeps the name for outlets; the later one is still
        // adopted and kept. This copies the pointer, so it has to come before the move below.
        windowsByName.emplace(stringOf(*entry, "Name"), window);
        platform.windowServer().adopt(window);
        loaded.windows.push_back(std::move(window));
    }

    std::vector<NamedObject> objects;
    for (const auto& item : itemsOf(*interface, "Objects")) {
        const auto* entry = asDictionary(item);
        if (!entry) continue;
        if (auto object = makeObject(*entry)) objects.push_back({stringOf(*entry, "Name"), entry, std::move(object)});
    }

    for (const auto& named : objects) {
        const auto* outlets = asDictionary(named.entry->objectForKey("Outlets"));
        if (!outlets) continue;
        for (const auto& [key, value] : outlets->entries) {
            const auto outlet = stringValue(key);
            const auto windowName = stringValue(value);
            if (!outlet || !windowName) continue;
            // An outlet naming an unknown window is passed over, and connectOutlet is not called
            // for it.
            if (const auto it = windowsByName.find(*windowName); it != windowsByName.end())
                named.object->connectOutlet(*outlet, it->second);
        }
    }

    const std::string delegateName = stringOf(*interface, "ApplicationDelegate");
    // The first object with the delegate's name settles the search, even when it offers no
    // delegate interface. An empty name matches nothing, so unnamed objects are not picked by
    // accident.
    for (const auto& named : objects) {
        if (delegateName.empty() || named.name != delegateName) continue;
        if (auto* delegate = named.object->asApplicationDelegate()) platform.application().setDelegate(delegate);
        break;
    }

    // Waking is a separate pass after outlets and delegate are set, so an object's awakeFromNib
    // can rely on the other objects being connected too.
    for (const auto& named : objects) {
        named.object->awakeFromNib();
        loaded.objects.push_back(named.object);
    }

    // The copy shares ownership with the caller's result and must be taken before the move empties
    // the local one.
    loadedInterfaces().push_back(loaded);
    out = std::move(loaded);
    return true;
}

// Answers 1 when no platform is installed or the interface cannot be loaded; otherwise the main
// loop's result is the exit value.
int NSApplicationMain(int /*argc*/, char** /*argv*/) {
    if (!hasCurrent()) return 1;
    LoadedInterface loaded;
    if (!loadMainInterface(loaded)) return 1;
    return current().runMainLoop();
}

}  // namespace platform
