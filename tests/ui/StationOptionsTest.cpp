/*
 * Checks how the station program reads its command line, both by calling ParseStationOptions on
 * word lists and by starting the built executable (PANELIX_EXE) as a child process and reading its
 * exit code and output. The child-process tests steer it through environment variables: the lock
 * folder, the runtime folder, the station settings file and the Qt platform. This keeps each run
 * to temporary folders of its own. Case tables are walked in loops, and every expectation carries
 * the case name so a failure names its row.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <vector>

#include "app/CPanelixApp.h"
#include "ui/UiTestApp.h"

namespace {

using Words = std::vector<std::string>;

// Each row gives the words, whether parsing succeeds and, on success, the board, the configuration
// path and the words passed on to the board. Rows that fail are checked only for a non-empty
// error.
TEST(StationOptions, ReadTheBoardAndTheConfiguration) {
    const struct {
        const char* name;
        Words words;
        bool ok;
        std::string board;
        std::string config;
        Words left;
    } cases[] = {
        {"defaultIsTheRealBoard", {}, true, "usb", "", {}},
        {"simulatedBoard", {"--simulated-board"}, true, "sim", "", {}},
        {"boardWithEquals", {"--board=sim"}, true, "sim", "", {}},
        {"boardAndConfig", {"--board", "usb", "--config", "a b.txt"}, true, "usb", "a b.txt", {}},
        {"simWordsStayInOrder",
         {"--sim-node", "1,2=3", "--simulated-board", "--sim-seed=4"},
         true,
         "sim",
         "",
         {"--sim-node", "1,2=3", "--sim-seed=4"}},
        {"inProcess", {"--in-process", "--simulated-board"}, true, "sim", "", {}},
        {"boardWithoutValue", {"--board"}, false, "usb", "", {}},
        {"configWithoutValue", {"--config="}, false, "usb", "", {}},
    };
    for (const auto& c : cases) {
        // Fresh options and error per row, so a value left by one row cannot make the next pass.
        StationOptions options;
        std::string error;
        EXPECT_EQ(ParseStationOptions(c.words, options, error), c.ok) << c.name;
        // The error text is expected to be empty exactly when parsing succeeds, so a failing parse
        // must always say why.
        EXPECT_EQ(error.empty(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(options.board, c.board) << c.name;
            EXPECT_EQ(options.configPath, c.config) << c.name;
            EXPECT_EQ(options.boardWords, c.left) << c.name;
            // The expected inProcess is derived from the words, not stored in the row. It is true
            // only when "--in-process" comes first, which in this table is the "inProcess" row
            // alone.
            EXPECT_EQ(options.inProcess, !c.words.empty() && c.words.front() == "--in-process")
                << c.name;
        }
    }
}

TEST(StationOptions, HelpNeedsNoDisplay) {
    UiTestApp();
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both display variables gone and xcb forced, any attempt to open a display would fail.
    // Exit code 0 with the usage text therefore shows --help is answered before the GUI platform
    // starts.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    station.setProcessEnvironment(environment);
    station.start(PANELIX_EXE, {"--help"});
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_TRUE(station.readAllStandardOutput().startsWith("usage: panelix"));
}

// Where a station service is set up, the window is its client, and trains apart from it only
// on the simulated board.
TEST(StationOptions, WhereAStationServiceIsSetUpTheWindowIsItsClient) {
    UiTestApp();
    QTemporaryDir folder;
    const QString settings = folder.filePath("station.ini");
    // Opening for writing creates the empty settings file. The temporary QFile closes at the end
    // of the statement, and every case below points PANELIX_TEST_STATION_SETTINGS at it.
    QFile(settings).open(QIODevice::WriteOnly);
    const struct {
        const char* name;
        QStringList words;
        int exit;
        const char* says;
    } cases[] = {
        {"usage of the client", {"--help"}, 0, "usage: panelix --service"},
        {"training, not the station's service",
         {"--simulated-board", "--help"},
         0,
         "usage: panelix [--simulated-board"},
        {"a board of production", {"--board", "usb"}, 2, "holds this machine's boards"},
        {"a configuration of its own", {"--config", "a.txt"}, 2, "holds this machine's boards"},
    };
    for (const auto& c : cases) {
        QProcess station;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PANELIX_TEST_STATION_SETTINGS", settings);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        station.setProcessEnvironment(environment);
        station.start(PANELIX_EXE, c.words);
        ASSERT_TRUE(station.waitForFinished(20000)) << c.name;
        EXPECT_EQ(station.exitCode(), c.exit) << c.name;
        // Standard output and standard error are joined, since usage goes to one stream and
        // refusals may go to the other.
        const QString said = station.readAllStandardOutput() + station.readAllStandardError();
        EXPECT_TRUE(said.contains(c.says)) << c.name << ": " << said.toStdString();
    }
}

// The simulated board trains through a private station service that the window starts in its
// working folder, with the configuration it was given, and that ends with the window, even one
// killed; --in-process is for the simulated board only.
TEST(StationOptions, TheSimulatedBoardTrainsThroughAPrivateService) {
    UiTestApp();
    QTemporaryDir folder;
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANELIX_LOCK_DIR", folder.path());
    // The runtime folder is private to this test, so the panelix-training-* folders counted below
    // can only come from this station.
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess station;
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(folder.path());
    station.start(PANELIX_EXE, {"--simulated-board", "--config", PANELIX_EXAMPLE_CONFIG});
    ASSERT_TRUE(station.waitForStarted(5000));
    const auto privateFolders = [&runtime] {
        return QDir(runtime.path()).entryList({"panelix-training-*"}, QDir::Dirs);
    };
    QElapsedTimer waited;
    waited.start();
    // The same timer runs on into the socket wait below, so both waits together get 30 s, not 30 s
    // each.
    while (privateFolders().isEmpty() && waited.elapsed() < 30000) {
        QThread::msleep(50);
    }
    ASSERT_EQ(privateFolders().size(), 1) << station.readAllStandardError().toStdString();
    const QString socket =
        QDir(runtime.path()).filePath(privateFolders().front() + "/station.sock");
    while (!QFileInfo::exists(socket) && waited.elapsed() < 30000) {
        QThread::msleep(50);
    }
    EXPECT_TRUE(QFileInfo::exists(socket));
    // The service took the window's configuration into the working folder and keeps the
    // training store there.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("Config/Accepted/1/panel-32x52.txt")));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("Records/training.db")));
    EXPECT_EQ(station.state(), QProcess::Running);

    // kill gives the window no chance to run its own shutdown. The folder vanishing afterwards
    // shows the service ends without being told; the timer is restarted for a fresh 15 s.
    station.kill();
    station.waitForFinished(5000);
    waited.restart();
    while (!privateFolders().isEmpty() && waited.elapsed() < 15000) {
        QThread::msleep(50);
    }
    EXPECT_TRUE(privateFolders().isEmpty()) << "the training service outlived its window";

    QProcess desk;
    desk.setProcessEnvironment(environment);
    // The same environment, but a production board with --in-process must be refused with exit
    // code 2 before anything starts.
    desk.start(PANELIX_EXE, {"--in-process", "--board", "usb"});
    ASSERT_TRUE(desk.waitForFinished(20000));
    EXPECT_EQ(desk.exitCode(), 2);
    EXPECT_TRUE(desk.readAllStandardError().contains("--in-process is for the simulated board"));
}

// The file choosers and standard buttons read in Chinese: Qt's own texts are loaded.
TEST(StationTranslations, QtDialogsReadInChinese) {
    UiTestApp();
    QTranslator translator;
    // Fails when Qt's own Chinese catalogue cannot be found; the message hints at the package that
    // supplies it.
    ASSERT_TRUE(LoadQtChineseTranslations(translator)) << "qt6-translations-l10n installed?";
    const struct {
        const char* context;
        const char* text;
    } cases[] = {
        {"QFileDialog", "Look in:"},
        {"QFileDialog", "&Open"},
        {"QPlatformTheme", "Cancel"},
    };
    for (const auto& c : cases) {
        const QString translated = translator.translate(c.context, c.text);
        EXPECT_FALSE(translated.isEmpty()) << c.context << " " << c.text;
        // translate returns an empty string when there is no entry, so a real translation must be
        // non-empty and differ from the English source.
        EXPECT_NE(translated, QString(c.text)) << c.context << " " << c.text;
    }
}

}  // namespace
