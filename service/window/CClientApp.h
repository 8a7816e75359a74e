#pragma once

#include <filesystem>
#include <string>
#include <vector>

// `panelix --service [SOCKET]`: the station window as a client of the station service at
// SOCKET (kStationServiceSocket when none is named). It takes no other option: the board,
// the configuration and the records are the service's.

// Whether the program's arguments ask for the client window.
bool AsksForServiceWindow(int argc, char** argv);

// Reads the words after the program's name: "--service" with an optional socket path after
// it, or "--service=PATH". False with a one-line reason for anything else.
bool ParseServiceWindowWords(const std::vector<std::string>& words, std::filesystem::path& socket,
                             std::string& error);

// Runs the client window until it is closed: 0 then, 2 for a wrong command line (the reason
// on standard error). Takes no lock: a second window watches while the first drives.
int RunServiceWindow(int& argc, char** argv);
