/*
 * Recognises the version and help options only when they are the sole argument, and answers them
 * with output plus an exit status.
 */
#include "platform/command_line/command_line.h"

#include <cstdio>
#include <cstring>

namespace platform::command_line {

const char* version() {
    return VANTLE_VERSION;
}

bool asksVersion(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

bool asksHelp(int argc, char** argv) {
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

int printVersion(const char* program) {
    std::printf("%s %s\n", program, version());
    return 0;
}

int answerWithoutArguments(const char* program, const char* usage, int argc, char** argv) {
    if (asksVersion(argc, argv)) return printVersion(program);
    // Without arguments argc is 1, so neither test matches and the usage goes out with status 2.
    const bool asked = asksHelp(argc, argv);
    std::fputs(usage, asked ? stdout : stderr);
    return asked ? 0 : 2;
}

}  // namespace platform::command_line
