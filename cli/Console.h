#pragma once

#include <string>
#include <vector>

// The terminal at panelix-cli's edges, whatever the platform: arguments in UTF-8, output
// passed on as the bytes written, the administrator told apart.

// Makes standard output and error carry the program's UTF-8 bytes unchanged (no line-end
// translation, no code page). Call first thing in main.
void PrepareStandardStreams();

// The command line's words in UTF-8, the program's name first.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// True when standard input is a terminal.
bool StdinIsTerminal();

// Turns the echo of what is typed on standard input off or on again; nothing when it is not
// a terminal.
void SetStdinEcho(bool on);

// True when the process runs as the machine's administrator: root, or on Windows an elevated
// member of the Administrators group.
bool RunsAsAdministrator();
