#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/daemon/StationService.h"
#include "service/setup/ServiceFiles.h"

// panelixd's part that is the same on every platform; how the program is started, where the
// system service's files are and what stops it are the platform's (ServiceHost_linux.cpp,
// ServiceHost_win.cpp), which hold main.

// Opens the board options name (boardWords: the simulated board's --sim-... words), starts
// the service, calls started (false: stop at once, it said why), says where the service
// serves, and waits for waitForStop, which returns why the service stops. The exit code: 0
// when stopped, 1 on a failure (said on stderr), usage's when the board words were wrong.
int RunService(const StationServiceOptions& options, std::vector<std::string> boardWords,
               const std::function<int()>& usage, const std::function<bool()>& started,
               const std::function<std::string()>& waitForStop);

// The system service's settings and files, each checked before anything is opened: a service
// that trusted a file the operator could write would judge by the operator's files. Reads
// settingsFile into options (station, board, records) and checks it, state and the anchor with
// checkFiles, the platform's check of owners and access; false after each problem on stderr.
bool ReadSystemSettings(
    const std::filesystem::path& settingsFile, const std::filesystem::path& state,
    const std::function<std::vector<std::string>(const ServiceLayout&)>& checkFiles,
    StationServiceOptions& options);
