#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/daemon/StationService.h"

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
