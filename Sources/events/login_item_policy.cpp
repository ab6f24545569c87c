#include "controller/VantleCntlr.h"

// The agent's own login item and those of other copies of it.

bool VantleCntlr::checkLoginItem() { return false; }

bool VantleCntlr::deleteJunkLoginItem() { return false; }

void VantleCntlr::loginEntry(const std::optional<std::string>& path, bool addEntry) {
    (void)path;
    (void)addEntry;
}
