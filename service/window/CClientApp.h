#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct StationOptions;

// `panelix --service [SOCKET]`: the station window as a client of the station service at
// SOCKET (kStationServiceSocket when none is named). It takes no other option: the board,
// the configuration and the records are the service's.

// Whether the window is to be the client window: its arguments ask for it, or a station
// service is set up on this machine (stationSettings, root's settings of the service, exist)
// and the arguments do not ask for the simulated board, which trains through a private
// service of the user's (OpenTrainingWindow) or, with --in-process, in the window's own.
bool AsksForServiceWindow(int argc, char** argv, const std::filesystem::path& stationSettings);

// Reads the words after the program's name: "--service" with an optional socket path after
// it, or "--service=PATH". False with a one-line reason for anything else.
bool ParseServiceWindowWords(const std::vector<std::string>& words, std::filesystem::path& socket,
                             std::string& error);

// Runs the client window until it is closed: 0 then, 2 for a wrong command line (the reason
// on standard error). Without --service, chosen for the station service set up by
// stationSettings, it takes no option at all. Takes no lock: a second window watches while
// the first drives.
int RunServiceWindow(int& argc, char** argv, const std::filesystem::path& stationSettings);

// The window of a training station: a private station service (program, panelixd --training)
// started in the working folder with options' configuration and "--sim-..." words, and the
// client window on it, titled title. Empty after the reason in error; nothing runs then.
std::unique_ptr<QDialog> OpenTrainingWindow(const StationOptions& options,
                                            const std::filesystem::path& program,
                                            const QString& title, std::string& error);
