#include "controller/VantleCntlr.h"

void VantleCntlr::openVersionPanel() {
    if (mVersionPanel) mVersionPanel->makeKeyAndOrderFront();
}
