// The options every program of the suite takes, whatever else it does:
// --help (or -h) prints its usage and --version its version, both on standard
// output with status 0, before anything else starts (no display, no bus).
// Standalone: the small tools link it without the platform.
#pragma once

#include <optional>

namespace platform::command_line {

// The suite's version, the same for every program.
const char* version();

// True when the arguments are exactly `--version`, or exactly `--help`/`-h`.
bool asksVersion(int argc, char** argv);
bool asksHelp(int argc, char** argv);

// "PROGRAM VERSION" on standard output; answers 0.
int printVersion(const char* program);

// For a program that takes no arguments but these: --version and --help are
// answered (0), anything else is refused with the usage on standard error (2).
// `usage` is the whole text, ending in a newline.
int answerWithoutArguments(const char* program, const char* usage, int argc, char** argv);

}  // namespace platform::command_line
