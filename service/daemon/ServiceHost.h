#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

// A training service's own words, taken out of words: --config FILE [--sample FILE --method
// abs|pct --minus A --plus B] (what judges from its start), --records PATH (the trainee's
// store), --transient and --stop-at-end-of-input. False after the reason on stderr.
bool TakeTrainingWords(std::vector<std::string>& words, StationServiceOptions& options,
                       bool& stopAtEndOfInput);

// Calls stop once standard input ends: a trainee's service ends with the program that
// started it, whose end of the pipe closes with it.
void StopAtEndOfInput(std::function<void()> stop);

// The training service's lines of panelixd's usage, its socket or pipe named by endpoint.
std::string TrainingUsage(std::string_view endpoint);
