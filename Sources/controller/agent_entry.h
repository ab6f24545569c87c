// The process entry, apart from the choice of backend.
#pragma once

// 0 when another installed copy of the agent or the companion runs,
// else the main loop's result.
int VantleAgentMain(int argc, char** argv);
