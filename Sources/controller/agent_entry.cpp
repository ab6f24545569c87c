/*
 * Starts the agent unless isAppLaunched answers 1; classes are registered before the main loop
 * needs them.
 */
#include "controller/agent_entry.h"

#include "controller/VantleCntlr.h"
#include "platform/services/interface_loader.h"
#include "utility/Vantle_Utility.h"

int VantleAgentMain(int argc, char** argv) {
    if (Vantle_Utility::isAppLaunched() == 1) return 0;
    registerAgentClasses();
    return platform::NSApplicationMain(argc, argv);
}
