#pragma once

#include <QDialog>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/SingleInstance.h"

// The station program's command line: which board it talks to and what it does at start-up.
struct StationOptions {
    std::string board = "usb";  // "usb" or "sim", for MakeBoardBackend
    std::string configPath;     // loaded and accepted at start-up when not empty
    // The words MakeBoardBackend takes the "--sim-..." options from; nothing else is left.
    std::vector<std::string> boardWords;
    // The simulated board in the window's own process (--in-process), with the station
    // window's own editors, instead of through a private station service.
    bool inProcess = false;
};

// Reads --simulated-board, --board usb|sim|tcp:HOST:PORT, --config FILE (also as --opt=VALUE)
// and --in-process;
// "--sim-..." words and anything unknown are left in boardWords, in order. False with a
// one-line message in error for a missing value.
bool ParseStationOptions(const std::vector<std::string>& words, StationOptions& options,
                         std::string& error);

// Loads Qt's own Chinese texts (qtbase_zh_CN from Qt's translations folder) into translator;
// false when the file is missing or unreadable.
bool LoadQtChineseTranslations(QTranslator& translator);

// The usage text of the station program.
std::string StationUsage();

// The station program: one instance at a time, then the main window until it ends.
class CPanelixApp {
public:
    // argc and argv as main got them; they must outlive the object.
    CPanelixApp(int& argc, char** argv);

    // Runs the program and returns its exit code: 0 when the window has ended; 1 at once when
    // another instance holds the lock "serverassistant" (the user's own running window is
    // brought forward) or the lock cannot be taken, said on standard error and in a box; 2 for
    // a wrong command line (the reason on standard error).
    int InitInstance();

    // Opens the window of a training station through a private station service, for the
    // simulated board unless --in-process asks otherwise: options as read (boardWords its
    // "--sim-..." words), title the window's. Empty after the reason in error.
    using TrainingWindow = std::function<std::unique_ptr<QDialog>(
        const StationOptions& options, const QString& title, std::string& error)>;
    void SetTrainingWindow(TrainingWindow open) { trainingWindow_ = std::move(open); }

private:
    int& argc_;
    char** argv_;
    // Held for the life of the process; the kernel lets go of it even after a crash.
    SingleInstanceLock instance_;
    TrainingWindow trainingWindow_;
};
