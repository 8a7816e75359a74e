/*
 * Decides whether the program runs as the client window of a station service, and runs it.
 * AsksForServiceWindow chooses from the arguments and from whether a service is set up.
 * RunServiceWindow checks the command line through ParseServiceWindowWords before it creates the
 * QApplication, so a wrong command line opens no window. OpenTrainingWindow starts a private
 * training service and returns a window on its socket that owns that service.
 */
#include "service/window/CClientApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <chrono>
#include <iostream>
#include <string_view>
#include <system_error>

#include "app/CPanelixApp.h"
#include "base/Utf8Path.h"
#include "service/setup/ServiceFiles.h"
#include "service/window/CClientWindow.h"
#include "service/window/StationClient.h"

namespace {

// Exit status for a wrong command line.
constexpr int kUsageExit = 2;
// Bounds a training service's start: under sanitizers or an emulator it takes seconds.
constexpr auto kTrainingStartBound = std::chrono::seconds(30);

std::string Usage() {
    return std::string(
               "usage: panelix --service [SOCKET]\n"
               "  the station window as a client of the station service at SOCKET\n"
               "  (default ") +
           kStationServiceSocket + "); it opens no board, records or engineers of its own\n";
}

}  // namespace

// Any --service form wins at once, even after a simulated-board word. Otherwise
// "--simulated-board", "--board=sim" or "--board sim" keeps the ordinary window, and only then
// does a set-up station service decide; a "--board" given as the last word counts for nothing.
bool AsksForServiceWindow(int argc, char** argv, const std::filesystem::path& stationSettings) {
    bool training = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word(argv[i]);
        if (word == "--service" || word.starts_with("--service=")) {
            return true;
        }
        training = training || word == "--simulated-board" || word == "--board=sim" ||
                   (word == "--board" && i + 1 < argc && std::string_view(argv[i + 1]) == "sim");
    }
    return !training && StationServiceSetUp(stationSettings);
}

// Only the first --service form is taken, and a repeated one falls to the error branch. A path
// after "--service" is taken only when the next word does not start with "-", so "--service --x"
// keeps the default socket and then fails on "--x".
bool ParseServiceWindowWords(const std::vector<std::string>& words, std::filesystem::path& socket,
                             std::string& error) {
    socket = kStationServiceSocket;
    bool named = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--service" && !named) {
            named = true;
            if (i + 1 < words.size() && !words[i + 1].starts_with("-")) {
                socket = PathFromUtf8(words[++i]);
            }
        } else if (word.starts_with("--service=") && !named) {
            named = true;
            const std::string path = word.substr(std::string_view("--service=").size());
            if (path.empty()) {
                error = "--service= needs the socket's path";
                return false;
            }
            socket = PathFromUtf8(path);
        } else {
            error = "with --service the window takes only the service's socket, not " + word;
            return false;
        }
    }
    if (!named) {
        error = "--service is missing";
        return false;
    }
    return true;
}

// --help or -h anywhere prints the usage and returns 0 before anything else is checked. Without
// --service, any word at all is refused.
int RunServiceWindow(int& argc, char** argv, const std::filesystem::path& stationSettings) {
    std::vector<std::string> words(argv + 1, argv + argc);
    bool asked = false;
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            std::cout << Usage();
            return 0;
        }
        asked = asked || word == "--service" || word.starts_with("--service=");
    }
    std::filesystem::path socket = kStationServiceSocket;
    std::string error;
    if (!asked && !words.empty()) {
        // The window would open the board under the service, or judge by files of its own.
        std::cerr << "panelix: the station service set up by " << Utf8FromPath(stationSettings)
                  << " holds this machine's boards; the window is its client and takes no "
                     "options here\n"
                  << Usage();
        return kUsageExit;
    }
    if (asked && !ParseServiceWindowWords(words, socket, error)) {
        std::cerr << "panelix: " << error << "\n" << Usage();
        return kUsageExit;
    }
    QApplication application(argc, argv);
    QTranslator qtTranslations;
    if (LoadQtChineseTranslations(qtTranslations)) {
        QApplication::installTranslator(&qtTranslations);
    }
    ClientWindowOptions options;
    options.socket = socket;
    options.title = QStringLiteral("Panelix 触摸屏测试站 %1").arg(PANELIX_VERSION);
    CClientWindow window(std::move(options));
    // Closing the dialog quits the event loop, so exec returns and the function exits with 0.
    QObject::connect(&window, &QDialog::finished, &application, &QCoreApplication::quit);
    window.show();
    QApplication::exec();
    return 0;
}

// The configuration words come first, then the board words. The service is moved into the window's
// options so that it lives as long as the window. On failure the result is null, with the reason
// set here or by Start.
std::unique_ptr<QDialog> OpenTrainingWindow(const StationOptions& options,
                                            const std::filesystem::path& program,
                                            const QString& title, std::string& error) {
    std::vector<std::string> words;
    if (!options.configPath.empty()) {
        words = {"--config", options.configPath};
    }
    words.insert(words.end(), options.boardWords.begin(), options.boardWords.end());
    auto service = std::make_unique<TrainingService>();
    std::error_code noFolder;
    const std::filesystem::path folder = std::filesystem::current_path(noFolder);
    if (noFolder) {
        error = "cannot tell the working folder: " + noFolder.message();
        return nullptr;
    }
    if (!service->Start(program, folder, words, kTrainingStartBound, error)) {
        return nullptr;
    }
    ClientWindowOptions windowOptions;
    windowOptions.socket = service->Socket();
    windowOptions.title = title;
    windowOptions.trainingService = std::move(service);
    return std::make_unique<CClientWindow>(std::move(windowOptions));
}
