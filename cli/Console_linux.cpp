/*
 * POSIX side of the console layer: streams pass bytes unchanged already, argv is taken as UTF-8 as
 * it stands, echo is toggled through the terminal's local flags, and administrator means effective
 * user id 0.
 */
#include "Console.h"

#include <termios.h>
#include <unistd.h>

void PrepareStandardStreams() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

void SetStdinEcho(bool on) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) {
        return;
    }
    if (on) {
        mode.c_lflag |= ECHO;
    } else {
        mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
}

bool RunsAsAdministrator() {
    return geteuid() == 0;
}
