#include "app/CPanelixApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/CPanelixDlg.h"
#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "link/BoardName.h"
#include "link/BoardSource.h"
#include "sim/SimOptions.h"
#include "station/Station.h"

namespace {

constexpr const char* kInstanceName = "serverassistant";
constexpr int kUsageExit = 2;
// Another station runs, or the lock could not be taken.
constexpr int kNotStartedExit = 1;
// Nobody may be there to close the box that says why.
constexpr int kNotStartedBoxMs = 30000;

// "--name VALUE" or "--name=VALUE": true when word is the option; value is empty and
// missing set when the value is absent.
bool TakeValue(const std::vector<std::string>& words, size_t& i, const std::string& name,
               std::string& value, bool& missing) {
    const std::string& word = words[i];
    if (word == name) {
        missing = i + 1 >= words.size();
        value = missing ? std::string() : words[++i];
        return true;
    }
    if (word.rfind(name + "=", 0) == 0) {
        value = word.substr(name.size() + 1);
        missing = value.empty();
        return true;
    }
    return false;
}

// Any board but the station's own USB one is named, so that no one takes a demonstration or
// a board on another machine for this station's panel.
QString WindowTitle(const std::string& board) {
    QString title = QStringLiteral("Panelix 触摸屏测试站 %1").arg(PANELIX_VERSION);
    if (IsSimulatedBoard(board)) {
        title += QStringLiteral(" — 模拟测试板（演示与培训，非真实测试）");
    } else if (board.starts_with("tcp:")) {
        title += QStringLiteral(" — 远程测试板 ") + QString::fromStdString(board);
    }
    return title;
}

QString WindowBanner(const std::string& board) {
    if (IsSimulatedBoard(board)) {
        return QStringLiteral("模拟测试板：演示与培训，非真实测试");
    }
    if (board.starts_with("tcp:")) {
        return QStringLiteral("远程测试板 ") + QString::fromStdString(board.substr(4));
    }
    return {};
}

// Asks the user's running station to come forward; false when none answers within 500 ms.
bool AskToComeForward(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(500);
}

// Said on standard error at once and in a box that closes itself, so that a start from a
// terminal, from a desktop icon or from a script each learns why no station came up.
void TellNotStarted(const std::string& message) {
    std::cerr << "panelix: " << message << "\n" << std::flush;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Panelix"),
                    QString::fromStdString(message), QMessageBox::Ok);
    QTimer::singleShot(kNotStartedBoxMs, &box, &QMessageBox::accept);
    box.exec();
}

std::string CurrentFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string(".") : Utf8FromPath(folder);
}

}  // namespace

bool LoadQtChineseTranslations(QTranslator& translator) {
    return translator.load(QStringLiteral("qtbase_zh_CN"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool ParseStationOptions(const std::vector<std::string>& words, StationOptions& options,
                         std::string& error) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string value;
        bool missing = false;
        if (words[i] == "--simulated-board") {
            options.board = kSimulatedBoard;
        } else if (TakeValue(words, i, "--board", value, missing)) {
            if (missing) {
                error = "--board needs a value (usb, sim or tcp:HOST:PORT)";
                return false;
            }
            options.board = value;
        } else if (words[i] == "--in-process") {
            options.inProcess = true;
        } else if (TakeValue(words, i, "--config", value, missing)) {
            if (missing) {
                error = "--config needs a file";
                return false;
            }
            options.configPath = value;
        } else {
            options.boardWords.push_back(words[i]);
        }
    }
    return true;
}

std::string StationUsage() {
    return std::string(
               "usage: panelix [--simulated-board | --board usb|sim|tcp:HOST:PORT] "
               "[--config FILE] [--sim-... options]\n"
               "  --simulated-board  the simulated board (demonstration and training)\n"
               "  --board NAME       usb (the real board, default), sim, or tcp:HOST:PORT (a\n"
               "                     board or panelix-sim reached over TCP)\n"
               "  --config FILE      load and accept FILE as the test configuration at start\n"
               "  --in-process       the simulated board in the window's own process, with its\n"
               "                     own editors, instead of through a private station service\n") +
           kSimOptionsHelp;
}

CPanelixApp::CPanelixApp(int& argc, char** argv)
    : argc_(argc), argv_(argv), instance_(SingleInstanceLockPath(kInstanceName)) {}

int CPanelixApp::InitInstance() {
    // Before the lock and the application object: the usage needs neither a display nor
    // the only instance.
    for (int i = 1; i < argc_; ++i) {
        if (std::string_view(argv_[i]) == "--help" || std::string_view(argv_[i]) == "-h") {
            std::cout << StationUsage();
            return 0;
        }
    }
    QApplication application(argc_, argv_);
    // Qt's own dialogs (file choosers, standard buttons) in the operator's language.
    QTranslator qtTranslations;
    if (LoadQtChineseTranslations(qtTranslations)) {
        QApplication::installTranslator(&qtTranslations);
    } else {
        std::cerr << "panelix: qtbase_zh_CN.qm not found in "
                  << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
                  << " (package qt6-translations-l10n); Qt's dialogs stay in English\n";
    }
    if (const LockOutcome lock = instance_.TryAcquire(); lock.state != LockState::Acquired) {
        if (lock.state == LockState::HeldElsewhere &&
            AskToComeForward(QString::fromStdString(instance_.ForwardName()))) {
            std::cerr << "panelix: " << lock.message << "（已切换到它的窗口）\n";
            return kNotStartedExit;
        }
        TellNotStarted(lock.message);
        return kNotStartedExit;
    }

    std::vector<std::string> words;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        words.push_back(arguments[i].toStdString());
    }
    StationOptions options;
    std::string error;
    if (!ParseStationOptions(words, options, error)) {
        std::cerr << "panelix: " << error << "\n" << StationUsage();
        return kUsageExit;
    }
    if (options.inProcess && !IsSimulatedBoard(options.board)) {
        std::cerr << "panelix: --in-process is for the simulated board\n" << StationUsage();
        return kUsageExit;
    }
    const std::vector<std::string> simWords = options.boardWords;
    std::unique_ptr<HidBackend> backend =
        MakeBoardBackend(options.board, options.boardWords, error);
    if (!backend) {
        std::cerr << "panelix: " << error << "\n";
        return kUsageExit;
    }
    if (!options.boardWords.empty()) {
        std::cerr << "panelix: unknown option " << options.boardWords.front() << "\n"
                  << StationUsage();
        return kUsageExit;
    }

    RealSleeper sleeper;
    std::unique_ptr<QDialog> window;
    if (trainingWindow_ && IsSimulatedBoard(options.board) && !options.inProcess) {
        StationOptions training = options;
        training.boardWords = simWords;
        window = trainingWindow_(training, WindowTitle(options.board), error);
        if (!window) {
            TellNotStarted(error);
            return kNotStartedExit;
        }
    } else {
        StationWindowOptions windowOptions;
        windowOptions.title = WindowTitle(options.board);
        windowOptions.banner = WindowBanner(options.board);
        windowOptions.boardSource = options.board;
        auto station =
            std::make_unique<CPanelixDlg>(*backend, sleeper, CurrentFolder(), windowOptions);
        station->station().RestoreSavedState(options.configPath.empty());
        if (!options.configPath.empty()) {
            station->station().judging.AcceptTestConfigFile(options.configPath);
        }
        window = std::move(station);
    }
    // The lock is this process's, so a socket of the same name is one a crash left behind.
    QLocalServer forward;
    forward.setSocketOptions(QLocalServer::UserAccessOption);
    const QString forwardName = QString::fromStdString(instance_.ForwardName());
    QLocalServer::removeServer(forwardName);
    if (forward.listen(forwardName)) {
        QDialog& shown = *window;
        QObject::connect(&forward, &QLocalServer::newConnection, &shown, [&forward, &shown] {
            while (QLocalSocket* caller = forward.nextPendingConnection()) {
                caller->deleteLater();
            }
            shown.setWindowState((shown.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            shown.show();
            shown.raise();
            shown.activateWindow();
        });
    }
    // Shown, not run modal: 统计 and the station both take input.
    QObject::connect(window.get(), &QDialog::finished, &application, &QCoreApplication::quit);
    window->show();
    QApplication::exec();
    return 0;
}
