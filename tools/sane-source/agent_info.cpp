/*
 * Sets one key in a bundle's property list with libplist and writes the result back as XML. The
 * list is read whole, parsed and changed in memory, then written to a neighbouring file that is
 * renamed over the original as the last step, so a failure before that leaves the original
 * untouched.
 */
#include "agent_info.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace sane_source {

bool nameDataSource(const std::string& agentBundle, const std::string& dataSource, std::string* error) {
    const std::string path = agentBundle + "/Contents/Info.plist";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        *error = "cannot read " + path;
        return false;
    }
    plist_t root = nullptr;
    if (!text.empty()) plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    // Frees the whole tree on every return; a null root is never passed to plist_free.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        *error = path + " is not an information dictionary";
        return false;
    }
    // The dictionary takes over the new string node, so it is not freed separately.
    plist_dict_set_item(root, "WQDataSourceName", plist_new_string(dataSource.c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const std::unique_ptr<char, void (*)(char*)> xmlOwner(xml, plist_to_xml_free);
    const std::string temporary = path + ".new";
    {
        // Cleared so that a reason left by an earlier call is not reported.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out && xml) {
            out.write(xml, static_cast<std::streamsize>(length));
            // Forces buffered bytes out now, so a full disk is noticed before the rename.
            out.flush();
        }
        if (!xml || !out) {
            // Saved first, since std::remove may change errno.
            const int reason = errno;
            std::remove(temporary.c_str());
            *error = "cannot write " + path + (reason ? std::string(": ") + std::strerror(reason) : std::string());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = errno;
        std::remove(temporary.c_str());
        *error = "cannot replace " + path + ": " + std::strerror(reason);
        return false;
    }
    return true;
}

}  // namespace sane_source
