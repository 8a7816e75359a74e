#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/CIcInfoDlg.h"
#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CPanelixDlg.h"
#include "base/IniProfile.h"
#include "base/Sleeper.h"
#include "config/CConfigurate.h"
#include "config/ConfigAcceptance.h"
#include "controller/ObjectTable.h"
#include "records/FailureMap.h"
#include "records/Recorder.h"
#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "samples/CArrangeSample.h"
#include "sim/SimBackend.h"
#include "station/Station.h"
#include "statistics/CFailureMapView.h"
#include "statistics/CStatisticsDlg.h"
#include "support/FakeStationView.h"
#include "support/TempFolder.h"
#include "ui/UiTestApp.h"
#include "widgets/CDigistatic.h"

namespace {

namespace fs = std::filesystem;

const std::string kExampleConfig = PANELIX_TEST_DATA_DIR "/../../examples/panel-32x52.txt";
const std::string kAlicePassword = "alice-password";
constexpr int kBringUpMs = 10000;
const QColor kBlue(0, 0, 255);

// The station window on the simulated board, laid out for a 1920 x 1080 screen, in a working
// folder of its own.
class StationWindow : public ::testing::Test {
protected:
    StationWindow() {
        UiTestApp();
        StationWindowOptions options;
        options.title = "Panelix test";
        options.screenSize = QSize(1920, 1080);
        window =
            std::make_unique<CPanelixDlg>(backend, sleeper, folder.path().toStdString(), options);
    }

    Station& station() { return window->station(); }
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window->Control(id)); }
    CDigistatic* Display(int id) { return qobject_cast<CDigistatic*>(window->Control(id)); }
    CMyStatic* Label(int id) { return qobject_cast<CMyStatic*>(window->Control(id)); }
    QTableView* Grid() { return qobject_cast<QTableView*>(window->Control(ids::kGrid)); }
    const CNodeGridModel* GridModel() {
        return static_cast<const CNodeGridModel*>(Grid()->model());
    }
    std::string Counters() {
        return Display(ids::kOkCount)->DisplayText() + "|" + Display(ids::kNgCount)->DisplayText() +
               "|" + Display(ids::kYield)->DisplayText();
    }

    void ShowAndBringUp() {
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
    }

    void ConfigureShowAndBringUp() {
        ASSERT_TRUE(station().judging.AcceptTestConfigFile(kExampleConfig));
        ShowAndBringUp();
        ASSERT_TRUE(Button(ids::kStartButton)->isEnabled()) << station().StartBlockedReason();
    }

    // The window runs a test on a worker and stays live; this waits, pumping events, until the
    // test has handed its result back.
    void WaitForTheTest() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !station().TestRunning(); }, 35000));
    }

    void ClickStartAndWait() {
        QTest::mouseClick(Button(ids::kStartButton), Qt::LeftButton);
        WaitForTheTest();
    }

    // Answers the next message box with the button of role, as the operator would, and
    // keeps its text.
    void AnswerNextMessage(QMessageBox::ButtonRole role = QMessageBox::AcceptRole) {
        QTimer::singleShot(50, [this, role] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                askedText = box->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (box->buttonRole(button) == role) {
                        button->click();
                    }
                }
            }
        });
    }

    // What a grey Start says on its face; empty while it is enabled.
    QString StartReason() {
        const QLabel* reason = Button(ids::kStartButton)->findChild<QLabel*>();
        return reason != nullptr && !reason->isHidden() ? reason->text() : QString();
    }

    bool GridEmpty() {
        for (int row = 0; row < GridModel()->YChannels(); ++row) {
            for (int column = 1; column <= GridModel()->XChannels(); ++column) {
                if (!GridModel()->CellText(row, column).isEmpty()) {
                    return false;
                }
            }
        }
        return true;
    }

    // Roles on: an anchor of the test's own holding the engineer alice.
    void UseAnchorWithAlice() {
        static const EngineerRecord alice = *MakeEngineerRecord("alice", kAlicePassword);
        anchor = fs::path(folder.path().toStdString()) / "anchor";
        ASSERT_EQ(WriteEngineerRecord(anchor, alice), "");
        station().roles.SetAnchorFolder(anchor);
        station().LoadRoles();
    }

    QString askedText;
    fs::path anchor;

    QTemporaryDir folder;
    SimBackend backend;
    RealSleeper sleeper;
    std::unique_ptr<CPanelixDlg> window;
};

TEST_F(StationWindow, StartsBlankAndWaitsForAConfiguration) {
    window->show();
    EXPECT_EQ(Grid()->model()->columnCount(), 0);
    EXPECT_EQ(Grid()->model()->rowCount(), 0);
    CMyStatic* status = Label(ids::kStatusLabel);
    EXPECT_EQ(status->text(), "WAIT");
    EXPECT_EQ(status->BackgroundColour(), kBlue);
    EXPECT_EQ(status->TextColour(), QColor(255, 255, 255));
    EXPECT_EQ(status->font().pointSize(), 70);
    EXPECT_EQ(Label(ids::kOkCaption)->text(), "OK数量");
    EXPECT_EQ(Label(ids::kYieldCaption)->TextColour(), QColor(128, 0, 128));
    EXPECT_EQ(Counters(), "    0|    0|  0.00");
    EXPECT_EQ(Display(ids::kNgCount)->LitColour(), QColor(255, 0, 0));
    EXPECT_TRUE(Display(ids::kYield)->Style() & digistyle::LitOnly);
    EXPECT_FALSE(window->MenuItem(ids::kMenuSamples)->isEnabled());
    EXPECT_FALSE(window->MenuItem(ids::kMenuProgramming)->isEnabled());
    EXPECT_TRUE(window->MenuItem(ids::kMenuTestConfig)->isEnabled());
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    for (const char* name : {"Config", "Sample", "TemporarySamples"}) {
        EXPECT_TRUE(QFileInfo(folder.filePath(name)).isDir()) << name;
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled()) << "no configuration yet";
    EXPECT_EQ(StartReason(), "未导入测试配置");
}

TEST_F(StationWindow, ConfigurationAcceptedBeforeTheBoardEnablesStartAtBringUp) {
    ASSERT_TRUE(station().judging.AcceptTestConfigFile(kExampleConfig));
    EXPECT_EQ(Grid()->model()->columnCount(), 33);
    EXPECT_EQ(Grid()->model()->rowCount(), 52);
    window->show();
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
}

TEST_F(StationWindow, RebuildsTheGridForTwentyByThirtyChannels) {
    station().testConfig.x_channel_valid = 20;
    station().testConfig.y_channel_valid = 30;
    window->RebuildGrid();
    ASSERT_EQ(Grid()->model()->columnCount(), 21);
    ASSERT_EQ(Grid()->model()->rowCount(), 30);
    EXPECT_EQ(Grid()->model()->headerData(20, Qt::Horizontal).toString(), " X19");
    EXPECT_EQ(GridModel()->CellText(29, 0), "Y29");
    EXPECT_EQ(Grid()->columnWidth(0), 30);
    EXPECT_EQ(Grid()->columnWidth(1), 60);
    EXPECT_EQ(Grid()->columnWidth(20), 60);
}

TEST(ControlLayout, FollowsTheScreenSize) {
    const std::vector<ControlRect> rects = LayoutControls(1920, 1080);
    auto find = [&](int id) {
        for (const ControlRect& rect : rects) {
            if (rect.id == id) {
                return rect;
            }
        }
        return ControlRect{};
    };
    const ControlRect expected[] = {
        {ids::kGrid, 1, 0, 1917, 842},
        {ids::kStartButton, 1305, 853, 1497, 950},
        {ids::kOkCount, 19, 853, 211, 907},
        {ids::kYieldCaption, 441, 907, 633, 944},
        {ids::kResetButton, 652, 853, 786, 907},
        {ids::kLogView, 806, 853, 1286, 961},
        {ids::kStatusLabel, 1516, 853, 1900, 961},
        {ids::kPictureButton, 652, 912, 786, 949},
    };
    EXPECT_EQ(rects.size(), 12u);
    for (const ControlRect& rect : expected) {
        EXPECT_EQ(find(rect.id), rect) << rect.id;
    }
}

// A laptop or a small station screen: every row and column of the 32 x 52 grid stays in view,
// with no scroll bar, and the verdict's font fits its label.
TEST(StationWindowLayout, TheWholeGridFitsSmallerScreens) {
    UiTestApp();
    for (const QSize screen : {QSize(1366, 768), QSize(1280, 720), QSize(1920, 1080)}) {
        SCOPED_TRACE(QString("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        QTemporaryDir folder;
        SimBackend backend;
        RealSleeper sleeper;
        StationWindowOptions options;
        options.title = "Panelix test";
        options.screenSize = screen;
        CPanelixDlg window(backend, sleeper, folder.path().toStdString(), options);
        ASSERT_TRUE(window.station().judging.AcceptTestConfigFile(kExampleConfig));
        window.show();
        auto* grid = qobject_cast<QTableView*>(window.Control(ids::kGrid));
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible(); }, 5000));
        QCoreApplication::processEvents();
        const int rowsHeight =
            grid->horizontalHeader()->height() + grid->verticalHeader()->length();
        EXPECT_LE(rowsHeight, grid->contentsRect().height());
        EXPECT_LE(grid->horizontalHeader()->length(), grid->contentsRect().width() + 8);
        EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0);
        auto* status = qobject_cast<CMyStatic*>(window.Control(ids::kStatusLabel));
        EXPECT_LE(QFontMetrics(status->font()).tightBoundingRect("PASS").height(),
                  status->contentsRect().height());
        if (screen == QSize(1920, 1080)) {
            EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 15);
            EXPECT_EQ(grid->font().pixelSize(), 12);
            EXPECT_EQ(status->font().pointSize(), 70);
        }
        window.station().link.CloseBoard();
    }
}

TEST_F(StationWindow, PlacesEveryControlByTheLayout) {
    window->show();
    for (const ControlRect& rect : LayoutControls(1920, 1080)) {
        const QWidget* control = window->Control(rect.id);
        ASSERT_NE(control, nullptr) << rect.id;
        EXPECT_EQ(control->geometry(),
                  QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top))
            << rect.id;
    }
}

// Sends a key press and release to widget as the operator's keyboard would.
void PressKey(QWidget* widget, int key) {
    widget->setFocus();
    QTest::keyClick(widget, static_cast<Qt::Key>(key));
}

// "显示IC信息" is offered once the controller is up and shows what `board info` prints;
// "升级固件" is never offered rather than doing nothing.
TEST_F(StationWindow, IcInformationFollowsTheControllerAndFirmwareUpgradeIsGreyed) {
    EXPECT_FALSE(window->MenuItem(ids::kMenuShowIcInfo)->isEnabled());
    EXPECT_FALSE(window->MenuItem(ids::kMenuUpgradeFirmware)->isEnabled());
    ShowAndBringUp();
    EXPECT_TRUE(window->MenuItem(ids::kMenuShowIcInfo)->isEnabled());
    EXPECT_FALSE(window->MenuItem(ids::kMenuUpgradeFirmware)->isEnabled());
    QString shown;
    QTimer::singleShot(50, [&] {
        if (auto* info = qobject_cast<CIcInfoDlg*>(QApplication::activeModalWidget())) {
            shown = info->Text();
            info->accept();
        }
    });
    window->MenuItem(ids::kMenuShowIcInfo)->trigger();
    const std::vector<std::string> lines = ObjectTableInfoLines(station().objectTable);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(lines[0]) + "\n")) << shown.toStdString();
    EXPECT_EQ(shown.count('\n'), static_cast<qsizetype>(lines.size()));

    backend.Unplug();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->MenuItem(ids::kMenuShowIcInfo)->isEnabled(); }, kBringUpMs));
}

// The simulated board says so in the window itself; the station's own board shows no banner.
TEST_F(StationWindow, BannerNamesTheSimulatedBoard) {
    EXPECT_EQ(window->Banner(), nullptr);
    StationWindowOptions options;
    options.title = "Panelix test";
    options.banner = "模拟测试板：演示与培训，非真实测试";
    options.screenSize = QSize(1920, 1080);
    QTemporaryDir other;
    SimBackend otherBackend;
    CPanelixDlg simulated(otherBackend, sleeper, other.path().toStdString(), options);
    simulated.show();
    ASSERT_NE(simulated.Banner(), nullptr);
    EXPECT_TRUE(simulated.Banner()->isVisible());
    EXPECT_EQ(simulated.Banner()->text(), options.banner);
    simulated.station().link.CloseBoard();
}

// A file that loads but has no node in its test areas would pass every panel.
TEST_F(StationWindow, AConfigurationThatTestsNothingIsRefused) {
    const std::string file = PANELIX_TEST_DATA_DIR "/config/no-tested-node.txt";
    EXPECT_FALSE(station().judging.AcceptTestConfigFile(file));
    EXPECT_FALSE(station().configState.configValid);
    EXPECT_NE(station().log.Text().find(kNoTestedNodeText), std::string::npos);
    ShowAndBringUp();
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
}

// A file refused later (or by --config) leaves the station testing as it was: the grid, the
// title, the configuration and Start; the log names the file, its line and its key.
TEST_F(StationWindow, ARefusedConfigurationKeepsWhatRuns) {
    ConfigureShowAndBringUp();
    const QString title = window->windowTitle();
    const std::string badLine = PANELIX_TEST_DATA_DIR "/config/bad-line-7.txt";
    const struct {
        std::string file;
        std::string logged;
    } cases[] = {
        {badLine, "配置文件错误>_<,位置在第 7行。文件：" + badLine + "，键：display_area_x[52]"},
        {PANELIX_TEST_DATA_DIR "/config/no-tested-node.txt", kNoTestedNodeText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        station().log.Clear();
        EXPECT_FALSE(station().judging.AcceptTestConfigFile(c.file));
        EXPECT_NE(station().log.Text().find(c.logged), std::string::npos) << station().log.Text();
        EXPECT_TRUE(station().configState.configValid);
        EXPECT_EQ(station().configState.config_file_path, kExampleConfig);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_EQ(Grid()->model()->columnCount(), 33);
        EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
    }
    ClickStartAndWait();
    EXPECT_EQ(Counters(), "    1|    0|100.00");
}

// Judging by sample deviation accepted in the configuration window while no sample is in
// use: Start grey, the operator told to put one to use, and no panel judged against limits
// no sample gave, even when a test is asked for anyway.
TEST_F(StationWindow, JudgingBySampleWithoutASampleNeverTests) {
    ConfigureShowAndBringUp();
    Station& s = station();
    FakeStationView prompts;
    prompts.openAnswers.push_back(kExampleConfig);
    CConfigurate config(
        ConfigurationHost{s.testConfig, s.configState, s.log, s.linkOk, *window, s.workingFolder,
                          s.liveConfigComplete, s.sampleLimitsInUse},
        window.get(), &prompts);
    config.show();
    config.findChild<QPushButton*>(QStringLiteral("button1051"))->click();
    config.findChild<QRadioButton*>(QStringLiteral("radio1055"))->click();
    config.close();
    ASSERT_FALSE(config.isVisible());
    // What the menu command does once the window is closed.
    s.judging.AcceptWindowChoice(config.Session().Accepted());
    EXPECT_EQ(s.configState.Criterion, 1);
    EXPECT_FALSE(s.configState.configValid);
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    EXPECT_EQ(StartReason(), "未使用样本");
    EXPECT_TRUE(window->MenuItem(ids::kMenuSamples)->isEnabled());
    EXPECT_NE(s.log.Text().find(kNoSampleInUseText), std::string::npos) << s.log.Text();

    Button(ids::kStartButton)->setEnabled(true);
    s.log.Clear();
    PressKey(Grid(), Qt::Key_Space);
    EXPECT_FALSE(s.TestRunning());
    EXPECT_EQ(s.RunTest(), TestOutcome::Unmeasured);
    EXPECT_EQ(s.log.Text(), std::string(kNoSampleInUseText) + "\r\n" + kNoSampleInUseText + "\r\n");
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    EXPECT_EQ(Counters(), "    0|    0|  0.00");
}

TEST_F(StationWindow, EnterDoesNothing) {
    ConfigureShowAndBringUp();
    const std::string before = station().log.Text();
    PressKey(Button(ids::kStartButton), Qt::Key_Return);
    PressKey(Button(ids::kResetButton), Qt::Key_Enter);
    EXPECT_EQ(station().log.Text(), before);
    EXPECT_EQ(station().counters.okCount + station().counters.ngCount, 0);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StationWindow, SpaceRunsOneTestWhileStartIsEnabled) {
    ConfigureShowAndBringUp();
    // The focused "统计清零" must not also take the key and clear the count it just made.
    PressKey(Button(ids::kResetButton), Qt::Key_Space);
    WaitForTheTest();
    EXPECT_EQ(station().counters.okCount, 1);
    EXPECT_EQ(Counters(), "    1|    0|100.00");

    Button(ids::kStartButton)->setEnabled(false);
    PressKey(Grid(), Qt::Key_Space);
    WaitForTheTest();
    EXPECT_EQ(station().counters.okCount, 1);
    Button(ids::kStartButton)->setEnabled(true);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    EXPECT_TRUE(window->PreTranslateMessage(&repeat));
    WaitForTheTest();
    EXPECT_EQ(station().counters.okCount, 1) << "a held key is one press";
}

TEST_F(StationWindow, PressesDuringATestAreDroppedAndTheWindowStaysLive) {
    ConfigureShowAndBringUp();
    PressKey(Grid(), Qt::Key_Space);
    ASSERT_TRUE(station().TestRunning());
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "测试中");
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    EXPECT_FALSE(window->MenuItem(ids::kMenuTestConfig)->isEnabled());
    EXPECT_FALSE(window->MenuItem(ids::kMenuSamples)->isEnabled());
    for (int press = 0; press < 5; ++press) {
        PressKey(Grid(), Qt::Key_Space);
        QTest::mouseClick(Button(ids::kStartButton), Qt::LeftButton);
        QTest::mouseClick(Button(ids::kResetButton), Qt::LeftButton);
        QTest::qWait(20);
    }
    WaitForTheTest();
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "PASS");
    EXPECT_EQ(Counters(), "    1|    0|100.00") << "five presses during one test, one test";
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
    EXPECT_TRUE(window->MenuItem(ids::kMenuTestConfig)->isEnabled());
}

// With an engineer's password set, the operator is refused every engineer action with a
// message, and the engineer is let through after signing in; both are in the log.
TEST_F(StationWindow, EngineerActionsNeedASignIn) {
    ConfigureShowAndBringUp();
    ClickStartAndWait();
    UseAnchorWithAlice();

    // Whatever opens modally is closed again, so a refusal that let it through cannot hang.
    QString opened;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (qobject_cast<QMessageBox*>(modal) == nullptr) {
                opened = modal->metaObject()->className();
                static_cast<QDialog*>(modal)->reject();
            }
        }
    });
    closer.start(20);

    auto organiserShown = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(), [](QWidget* w) {
            return qobject_cast<CArrangeSample*>(w) != nullptr && w->isVisible();
        });
    };
    const struct {
        const char* name;
        std::function<void()> act;
        const char* refused;
        std::function<bool()> letThrough;  // after the sign-in
    } actions[] = {
        {"测试配置", [&] { window->MenuItem(ids::kMenuTestConfig)->trigger(); },
         "测试配置需要工程师权限，请先登录工程师", [&] { return opened == "CConfigurate"; }},
        {"烧录文件", [&] { window->MenuItem(ids::kMenuProgramming)->trigger(); },
         "烧录文件需要工程师权限，请先登录工程师", [&] { return opened == "CFlashMemory"; }},
        {"整理样本",
         [&] {
             // Offered while judging by sample (the configuration window may have chosen
             // limits again).
             station().configState.Criterion = 1;
             window->EnableMenuItem(ids::kMenuSamples, true);
             window->MenuItem(ids::kMenuSamples)->trigger();
         },
         "整理样本需要工程师权限，请先登录工程师", organiserShown},
        {"统计清零", [&] { QTest::mouseClick(Button(ids::kResetButton), Qt::LeftButton); },
         "统计清零需要工程师权限，请先登录工程师",
         [&] { return Counters() == "    0|    0|  0.00"; }},
        {"Escape", [&] { PressKey(Grid(), Qt::Key_Escape); },
         "计数未清零时退出需要工程师权限，请先登录工程师", [&] { return !window->isVisible(); }},
    };
    for (const auto& a : actions) {
        askedText.clear();
        AnswerNextMessage();
        a.act();
        EXPECT_EQ(askedText, a.refused) << a.name;
        EXPECT_EQ(opened, "") << a.name;
        EXPECT_FALSE(organiserShown()) << a.name;
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Counters(), "    1|    0|100.00");

    ASSERT_TRUE(station().roles.SignIn("alice", kAlicePassword).allowed);
    for (const auto& a : actions) {
        opened.clear();
        askedText.clear();
        AnswerNextMessage();
        a.act();
        EXPECT_TRUE(a.letThrough()) << a.name << " " << askedText.toStdString();
    }
    const std::string log = station().log.Text();
    EXPECT_NE(log.find("[操作员] 拒绝：统计清零"), std::string::npos) << log;
    EXPECT_NE(log.find("[工程师] 工程师登录：alice"), std::string::npos) << log;
}

// With engineers set up, only what an engineer approved tests: a configuration accepted by
// anyone else leaves Start grey with the reason; the engineer's acceptance signs it; a
// limit changed in the file after the approval is found at the next start; signing out
// closes the engineer's windows, changing nothing.
// Presses at the station are the operator's: they do not keep an engineer signed in, and
// the idle fall-back closes the window the engineer left open.
TEST_F(StationWindow, AnIdleEngineersWindowClosesWhateverTheOperatorPresses) {
    ConfigureShowAndBringUp();
    UseAnchorWithAlice();
    ASSERT_TRUE(station().roles.SignIn("alice", kAlicePassword).allowed);
    window->ShowRole();
    // The role reads beside the verdict, not only in the title.
    EXPECT_TRUE(qobject_cast<QLabel*>(window->Control(ids::kRoleLabel))->isVisible());
    EXPECT_EQ(qobject_cast<QLabel*>(window->Control(ids::kRoleLabel))->text(),
              "当前角色：工程师 alice");
    station().roles.SetIdleTimeout(std::chrono::seconds(2));
    bool opened = false;
    QTimer::singleShot(50, [&] {
        opened = qobject_cast<CConfigurate*>(QApplication::activeModalWidget()) != nullptr;
        // The operator at the station meanwhile: keys and clicks on the main window.
        for (int i = 0; i < 20; ++i) {
            QTimer::singleShot(100 * i, [this] {
                QTest::keyClick(Grid(), Qt::Key_Down);
                QTest::mouseClick(Grid()->viewport(), Qt::LeftButton);
            });
        }
    });
    // Should the fall-back leave it open, the test fails instead of hanging.
    QTimer::singleShot(15000, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    QElapsedTimer clock;
    clock.start();
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_TRUE(opened);
    EXPECT_LT(clock.elapsed(), 12000);
    EXPECT_EQ(station().roles.CurrentRole(), Role::Operator);
    const std::string log = station().log.Text();
    EXPECT_NE(log.find("空闲超时，回到操作员：alice"), std::string::npos) << log;
    EXPECT_NE(log.find("工程师已退出，工程师窗口已关闭"), std::string::npos) << log;
    EXPECT_EQ(qobject_cast<QLabel*>(window->Control(ids::kRoleLabel))->text(), "当前角色：操作员");
}

TEST_F(StationWindow, OnlyWhatAnEngineerApprovedTests) {
    const fs::path config = fs::path(folder.path().toStdString()) / "panel.txt";
    fs::copy_file(kExampleConfig, config);
    station().persistState = true;
    UseAnchorWithAlice();
    ASSERT_TRUE(station().judging.AcceptTestConfigFile(config.string()));
    ShowAndBringUp();
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    EXPECT_NE(station().log.Text().find("测试配置未经工程师批准：没有工程师的批准"),
              std::string::npos);
    EXPECT_FALSE(station().StartTest(TestKind::Production));

    ASSERT_TRUE(station().roles.SignIn("alice", kAlicePassword).allowed);
    window->ShowRole();
    ASSERT_TRUE(station().judging.AcceptTestConfigFile(config.string()));
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
    ClickStartAndWait();
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "PASS");

    // Signing out while the configuration window is open closes it as Escape would.
    bool opened = false;
    QTimer::singleShot(50, [&] {
        opened = qobject_cast<CConfigurate*>(QApplication::activeModalWidget()) != nullptr;
        window->MenuItem(ids::kMenuEngineerSignOut)->trigger();
    });
    // Should the sign-out leave it open, the test fails instead of hanging.
    QTimer::singleShot(5000, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(station().roles.CurrentRole(), Role::Operator);
    EXPECT_NE(station().log.Text().find("工程师已退出，工程师窗口已关闭"), std::string::npos);
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled()) << "what was approved still tests";

    // The anchor taken away does not turn roles off once an engineer approved here.
    fs::rename(anchor, anchor.string() + ".gone");
    station().LoadRoles();
    EXPECT_FALSE(station().StartTest(TestKind::Production));
    AnswerNextMessage();
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_EQ(askedText.toStdString(), "工程师信息已被移除，测试配置已禁用，请联系管理员");
    EXPECT_NE(station().log.Text().find("工程师信息已被移除，未经批准不能测试"), std::string::npos);
    fs::rename(anchor.string() + ".gone", anchor);
    station().LoadRoles();
    const TestConfig running = station().testConfig;
    window.reset();

    // The file changed while the station was off: the restart finds it.
    std::string text = ::ReadBytes(config);
    text.replace(text.find("rawdata_va_min=18000"), 20, "rawdata_va_min=16000");
    ::WriteBytes(config, text);
    StationWindowOptions options;
    options.screenSize = QSize(1920, 1080);
    CPanelixDlg again(backend, sleeper, folder.path().toStdString(), options);
    again.station().roles.SetAnchorFolder(anchor);
    again.station().LoadRoles();
    again.station().persistState = true;
    again.station().RestoreSavedState(true);
    EXPECT_FALSE(again.station().configState.configValid);
    EXPECT_NE(again.station().log.Text().find("判定设置无法恢复：配置文件已被修改"),
              std::string::npos)
        << again.station().log.Text();
    const QLabel* face = again.Control(ids::kStartButton)->findChild<QLabel*>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(), "配置文件已被修改") << "Start names the changed file";
    EXPECT_EQ(running.rawdata_va_min, 18000);
}

// With the serial field on, a scan (its text, then Enter) starts the test and its record
// carries the serial; no serial, no test; a serial that passed before asks first. "统计清零"
// starts a new shift in the records and deletes nothing.
TEST_F(StationWindow, EveryPanelIsRecordedWithItsSerial) {
    QTemporaryDir work;
    QDir(work.path()).mkpath("Config");
    std::ofstream(work.filePath("Config/AdditionalPara1.ini").toStdString())
        << "[Records]\r\nSerialNumberField=1\r\n";
    StationWindowOptions options;
    options.screenSize = QSize(1920, 1080);
    SimBackend board;
    CPanelixDlg scanning(board, sleeper, work.path().toStdString(), options);
    Station& station = scanning.station();
    ASSERT_TRUE(station.judging.AcceptTestConfigFile(kExampleConfig));
    scanning.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.controllerReady; }, kBringUpMs));
    auto* serial = scanning.findChild<QLineEdit*>();
    ASSERT_NE(serial, nullptr);
    auto scan = [&](const QString& text) {
        QTest::keyClicks(serial, text);
        PressKey(serial, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !station.TestRunning(); }, 35000));
    };

    AnswerNextMessage();
    QTest::mouseClick(scanning.Control(ids::kStartButton), Qt::LeftButton);
    EXPECT_EQ(askedText, "请先扫描序列号");
    EXPECT_EQ(station.counters.okCount, 0);

    scan("SN-001");
    EXPECT_EQ(station.counters.okCount, 1);
    EXPECT_TRUE(serial->text().isEmpty()) << "ready for the next scan";
    AnswerNextMessage(QMessageBox::RejectRole);
    scan("SN-001");
    EXPECT_EQ(askedText, "序列号 SN-001 已有PASS记录，确定再测一次吗？");
    EXPECT_EQ(station.counters.okCount, 1);
    AnswerNextMessage();
    QTest::mouseClick(scanning.Control(ids::kResetButton), Qt::LeftButton);
    EXPECT_EQ(station.counters.okCount, 0);

    ASSERT_TRUE(station.recorder->Flush(std::chrono::seconds(5)));
    std::unique_ptr<RecordStore> store;
    ASSERT_TRUE(OpenRecordStore(station.recorder->options().databasePath, store).ok);
    std::vector<TestRecord> records;
    RecordFilter filter;
    filter.serial = "SN-001";
    ASSERT_TRUE(store->Query(filter, records).ok);
    ASSERT_EQ(records.size(), 1u) << "the refused scan ran no test";
    EXPECT_EQ(records[0].verdict, Verdict::Pass);
    EXPECT_EQ(records[0].nodes, station.NodeMatrix) << "the values shown are the values kept";
    EXPECT_EQ(records[0].configName, "panel-32x52.txt");
    ShiftCounters shift;
    ASSERT_TRUE(store->CurrentShift(station.recorder->options().station, shift).ok);
    EXPECT_EQ(shift.okCount, 0) << "a new shift";

    // 统计 reads the same records: nothing in the new shift, the PASS today, and the areas
    // against the configuration in use.
    scanning.MenuItem(ids::kMenuStatistics)->trigger();
    CStatisticsDlg* statistics = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        statistics = statistics != nullptr ? statistics : qobject_cast<CStatisticsDlg*>(top);
    }
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->session().Statistics().total, 0);
    statistics->PeriodChoice()->setCurrentIndex(1);
    EXPECT_EQ(statistics->session().Statistics().total, 1);
    EXPECT_EQ(statistics->session().AreasConfig(), "panel-32x52.txt");
    EXPECT_EQ(statistics->AreaTable()->rowCount(), 2);
    statistics->close();
    AnswerNextMessage();
}

// A station with the serial field on, in a working folder of its own, brought up and
// configured.
struct ScanningStation {
    explicit ScanningStation(Sleeper& sleeper) {
        QDir(work.path()).mkpath("Config");
        std::ofstream(work.filePath("Config/AdditionalPara1.ini").toStdString())
            << "[Records]\r\nSerialNumberField=1\r\n";
        StationWindowOptions options;
        options.screenSize = QSize(1920, 1080);
        window = std::make_unique<CPanelixDlg>(board, sleeper, work.path().toStdString(), options);
        EXPECT_TRUE(station().judging.AcceptTestConfigFile(kExampleConfig));
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
    }
    Station& station() { return window->station(); }
    QLineEdit* Field() { return window->findChild<QLineEdit*>(); }
    // A scanner's keys into whatever widget has them: the serial and Enter, without a pause.
    static void Scan(QWidget* target, const QString& serial) {
        QTest::keyClicks(target, serial);
        QTest::keyClick(target, Qt::Key_Return);
    }
    void WaitForTheTest() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !station().TestRunning(); }, 35000));
    }
    std::vector<std::string> RecordedSerials() {
        std::vector<std::string> serials;
        EXPECT_TRUE(station().recorder->Flush(std::chrono::seconds(5)));
        std::unique_ptr<RecordStore> store;
        EXPECT_TRUE(OpenRecordStore(station().recorder->options().databasePath, store).ok);
        std::vector<TestRecord> records;
        EXPECT_TRUE(store->Query(RecordFilter{}, records).ok);
        for (const TestRecord& record : records) {
            serials.push_back(record.serial);
        }
        return serials;
    }

    QTemporaryDir work;
    SimBackend board;
    std::unique_ptr<CPanelixDlg> window;
};

void ClickRole(QMessageBox& box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == role) {
            button->click();
            return;
        }
    }
}

// Scans wherever the focus is land on their own panel: a scan during a test is the next
// panel's serial, never glued to another, and waits for Start; a space belongs to the serial.
TEST_F(StationWindow, EveryScanLandsOnItsPanel) {
    ScanningStation s(sleeper);
    QWidget* log = s.window->Control(ids::kLogView);
    QTest::mouseClick(log, Qt::LeftButton);
    ScanningStation::Scan(log, "SN0010");
    ASSERT_TRUE(s.station().TestRunning()) << "a scan with the focus on the log";
    QTest::qWait(200);
    ScanningStation::Scan(s.window->Control(ids::kGrid), "SN0011");
    EXPECT_EQ(s.Field()->text(), "SN0011") << "held as the next panel's";
    s.WaitForTheTest();
    QTest::qWait(300);
    EXPECT_FALSE(s.station().TestRunning()) << "the held serial waits for its panel";
    auto* tested = qobject_cast<QLabel*>(s.window->Control(ids::kSerialLabel));
    ASSERT_NE(tested, nullptr);
    EXPECT_EQ(tested->text(), "序列号 SN0010") << "beside its verdict";
    EXPECT_NE(s.station().log.Text().find("序列号：SN0010，PASS"), std::string::npos);
    EXPECT_NE(s.station().log.Text().find("下一片序列号：SN0011"), std::string::npos);

    QTest::mouseClick(s.window->Control(ids::kStartButton), Qt::LeftButton);
    s.WaitForTheTest();
    EXPECT_TRUE(s.Field()->text().isEmpty());
    // A rescan of a serial typed over a stranded half: the stranded part is not glued on.
    QTest::keyClicks(s.Field(), "SN00");
    QTest::qWait(200);
    ScanningStation::Scan(s.Field(), "SN 0012");
    s.WaitForTheTest();
    EXPECT_EQ(s.RecordedSerials(), (std::vector<std::string>{"SN0010", "SN0011", "SN 0012"}));
    EXPECT_TRUE(s.window->isVisible());
}

// A panel that ended NG or unmeasured is still on the board: Start tests it again under its
// own serial, which the field shows, while a serial scanned during its test waits for the
// next panel.
TEST_F(StationWindow, ARetestKeepsThePanelsOwnSerial) {
    const struct {
        const char* name;
        TestOutcome outcome;
        std::function<void(ScanningStation&)> fail;
        std::function<void(ScanningStation&)> mend;
    } cases[] = {
        {"NG", TestOutcome::Ng,
         [](ScanningStation& s) {
             s.board.WithBoard(
                 [](SimBoard& board) { board.Controller().Panel().SetNodeValue(0, 0, 100); });
         },
         [](ScanningStation& s) {
             s.board.WithBoard([](SimBoard& board) {
                 PanelModel& panel = board.Controller().Panel();
                 panel.SetNodeValue(0, 0, panel.NodeValue(1, 0));
             });
         }},
        {"unmeasured", TestOutcome::Unmeasured,
         [](ScanningStation& s) {
             s.board.WithBoard([](SimBoard& board) {
                 board.Faults().unplugAtPage = SimFaults::UnplugAtPage{3, -1};
             });
         },
         [](ScanningStation& s) {
             std::thread([&] { s.board.Plug(); }).join();
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return s.window->Control(ids::kStartButton)->isEnabled(); }, kBringUpMs));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanningStation s(sleeper);
        c.fail(s);
        QWidget* grid = s.window->Control(ids::kGrid);
        ScanningStation::Scan(grid, "SN0040");
        ASSERT_TRUE(s.station().TestRunning());
        QTest::qWait(200);
        ScanningStation::Scan(grid, "SN0041");
        s.WaitForTheTest();
        EXPECT_EQ(s.station().lastTest.outcome, c.outcome);
        EXPECT_EQ(s.Field()->text(), "SN0040") << "what Start tests now";
        EXPECT_NE(s.station().log.Text().find("再按开始仍测 SN0040；下一片 SN0041 已保留"),
                  std::string::npos)
            << s.station().log.Text();

        c.mend(s);
        QTest::mouseClick(s.window->Control(ids::kStartButton), Qt::LeftButton);
        s.WaitForTheTest();
        EXPECT_EQ(s.station().lastTest.outcome, TestOutcome::Pass);
        EXPECT_EQ(s.Field()->text(), "SN0041") << "the next panel's serial again";
        PressKey(grid, Qt::Key_Space);
        s.WaitForTheTest();
        EXPECT_EQ(s.RecordedSerials(), (std::vector<std::string>{"SN0040", "SN0040", "SN0041"}));
    }
}

// A serial typed by hand into the field takes its spaces as text; only Enter ends it, and
// Start meanwhile tests nothing under half a serial.
TEST_F(StationWindow, AHandTypedSerialKeepsItsSpaces) {
    ScanningStation s(sleeper);
    QLineEdit* field = s.Field();
    QTest::mouseClick(field, Qt::LeftButton);
    const int personMs = 120;
    QTest::keyClicks(field, "AB", Qt::NoModifier, personMs);
    QTest::qWait(personMs);
    QTest::keyClick(field, Qt::Key_Space, Qt::NoModifier, personMs);
    QTest::keyClicks(field, "34", Qt::NoModifier, personMs);
    QTest::qWait(300);
    EXPECT_FALSE(s.station().TestRunning());
    EXPECT_EQ(field->text(), "AB 34");
    QTest::mouseClick(s.window->Control(ids::kStartButton), Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_FALSE(s.station().TestRunning()) << "not before Enter";
    EXPECT_NE(s.station().log.Text().find("手输的序列号请按回车确认"), std::string::npos);
    QTest::keyClick(field, Qt::Key_Return, Qt::NoModifier, personMs);
    s.WaitForTheTest();
    EXPECT_EQ(s.RecordedSerials(), std::vector<std::string>{"AB 34"});
}

// Start has one rule: every reason that blocks a production test greys the button with
// that reason on its face, and the space bar and a scan meet the same refusal.
TEST_F(StationWindow, EveryBlockingReasonGreysStartAndStopsSpaceAndScans) {
    const struct {
        const char* name;
        const char* reason;
        std::function<void(ScanningStation&)> block;
    } cases[] = {
        {"noBoard", "未连接测试板",
         [](ScanningStation& s) {
             std::thread([&] { s.board.Unplug(); }).join();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !s.station().controllerReady; }, kBringUpMs));
         }},
        {"noSampleInUse", "未使用样本",
         [](ScanningStation& s) {
             Judging judging = s.station().judging.LiveJudging();
             judging.criterion = 1;
             ASSERT_TRUE(s.station().judging.Accept(judging));
         }},
        {"notApproved", "未经工程师批准",
         [](ScanningStation& s) {
             static const EngineerRecord alice = *MakeEngineerRecord("alice", kAlicePassword);
             const fs::path anchor = fs::path(s.work.path().toStdString()) / "anchor";
             ASSERT_EQ(WriteEngineerRecord(anchor, alice), "");
             s.station().roles.SetAnchorFolder(anchor);
             s.station().LoadRoles();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanningStation s(sleeper);
        ASSERT_TRUE(s.window->Control(ids::kStartButton)->isEnabled());
        c.block(s);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !s.window->Control(ids::kStartButton)->isEnabled(); }, 2000));
        const auto* face = s.window->Control(ids::kStartButton)->findChild<QLabel*>();
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text().toStdString(), c.reason);
        EXPECT_EQ(s.station().StartBlockedReason(), c.reason);

        PressKey(s.window->Control(ids::kGrid), Qt::Key_Space);
        ScanningStation::Scan(s.window->Control(ids::kGrid), "SN0100");
        QTest::qWait(300);
        EXPECT_FALSE(s.station().TestRunning());
        EXPECT_EQ(s.station().counters.okCount + s.station().counters.ngCount, 0);
        EXPECT_EQ(s.Field()->text(), "SN0100") << "held for when Start may run";
        // Asked anyway (the command line's road), the test is refused with the reason.
        EXPECT_EQ(s.station().RunTest(), TestOutcome::Unmeasured);
        EXPECT_NE(s.station().log.Text().find(c.reason), std::string::npos)
            << s.station().log.Text();
    }
}

// A scan while a question is open never answers it: it is held as the next serial, and a
// re-test asked about before it is dropped whatever the answer.
TEST_F(StationWindow, AScanNeverAnswersAQuestion) {
    ScanningStation s(sleeper);
    ScanningStation::Scan(s.Field(), "SN0010");
    s.WaitForTheTest();
    QString defaultButton;
    bool stillOpen = false;
    WhenOpen<QMessageBox>(nullptr, [&](QMessageBox& box) {
        defaultButton = box.defaultButton()->text();
        ScanningStation::Scan(box.focusWidget(), "SN0013");
        stillOpen = box.isVisible();
        ClickRole(box, QMessageBox::AcceptRole);
    });
    ScanningStation::Scan(s.Field(), "SN0010");
    EXPECT_EQ(defaultButton, "取消");
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(s.station().TestRunning()) << "the old serial is not tested again";
    EXPECT_EQ(s.Field()->text(), "SN0013");
    EXPECT_NE(s.station().log.Text().find("未重测 SN0010：已扫描下一片 SN0013"), std::string::npos);

    // The questions that end the station and clear the counts keep their scan too.
    const struct {
        const char* name;
        std::function<void()> ask;
    } questions[] = {
        {"quit", [&] { QTest::keyClick(s.window->Control(ids::kGrid), Qt::Key_Escape); }},
        {"clearCounts",
         [&] { QTest::mouseClick(s.window->Control(ids::kResetButton), Qt::LeftButton); }},
    };
    for (const auto& q : questions) {
        SCOPED_TRACE(q.name);
        stillOpen = false;
        WhenOpen<QMessageBox>(nullptr, [&](QMessageBox& box) {
            defaultButton = box.defaultButton()->text();
            ScanningStation::Scan(box.focusWidget(), QString("SN-") + q.name);
            stillOpen = box.isVisible();
            // Enter and space alone take the harmless answer.
            QTest::keyClick(box.focusWidget(), Qt::Key_Space);
        });
        q.ask();
        EXPECT_EQ(defaultButton, "取消");
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(s.Field()->text(), QString("SN-") + q.name);
        EXPECT_TRUE(s.window->isVisible());
        EXPECT_EQ(s.station().counters.okCount, 1);
    }
    EXPECT_EQ(s.RecordedSerials(), std::vector<std::string>{"SN0010"});
}

// Holding the space bar for 3 s, its repeat unflagged as some platforms send it, runs one
// test.
TEST_F(StationWindow, AHeldSpaceBarRunsOneTest) {
    ConfigureShowAndBringUp();
    QWidget* grid = Grid();
    grid->setFocus();
    QTest::keyPress(grid, Qt::Key_Space);
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 3000) {
        QTest::qWait(33);
        QTest::keyRelease(grid, Qt::Key_Space);
        QTest::keyPress(grid, Qt::Key_Space);
    }
    QTest::keyRelease(grid, Qt::Key_Space);
    WaitForTheTest();
    EXPECT_EQ(Counters(), "    1|    0|100.00");
}

// Escape and the close box ask before a shift's counts go; Cancel keeps the station.
TEST_F(StationWindow, EndingWithCountsAsksFirst) {
    ConfigureShowAndBringUp();
    ClickStartAndWait();
    AnswerNextMessage(QMessageBox::RejectRole);
    PressKey(Grid(), Qt::Key_Escape);
    EXPECT_EQ(askedText, "OK、NG计数不为零，确定退出吗？");
    EXPECT_TRUE(window->isVisible());
    askedText.clear();
    AnswerNextMessage(QMessageBox::RejectRole);
    window->close();
    EXPECT_EQ(askedText, "OK、NG计数不为零，确定退出吗？");
    EXPECT_TRUE(window->isVisible());
    AnswerNextMessage();
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StationWindow, EndingTheWindow) {
    const struct {
        const char* name;
        std::function<void(CPanelixDlg&)> end;
        bool boardClosed;
    } cases[] = {
        {"escapeSkipsOnClose",
         [](CPanelixDlg& w) { PressKey(w.Control(ids::kStartButton), Qt::Key_Escape); }, false},
        {"exitMenu", [](CPanelixDlg& w) { w.MenuItem(ids::kMenuExit)->trigger(); }, true},
        {"closeBox", [](CPanelixDlg& w) { w.close(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationWindowOptions options;
        options.screenSize = QSize(1920, 1080);
        SimBackend board;  // a backend watches devices for one station only
        CPanelixDlg other(board, sleeper, folder.path().toStdString(), options);
        other.show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return other.station().link.connected.load(); }, kBringUpMs));
        c.end(other);
        EXPECT_FALSE(other.isVisible());
        EXPECT_EQ(other.result(), QDialog::Rejected);
        EXPECT_EQ(!other.station().link.connected, c.boardClosed);
    }
}

// The programming window's choosers are the main window's: each filter names its pattern
// once in the chooser's list of file types.
TEST_F(StationWindow, FileChoosersNameEachPatternOnce) {
    const struct {
        const char* name;
        std::string (CPanelixDlg::*choose)(std::string_view, std::string_view);
    } choosers[] = {
        {"open", &CPanelixDlg::ChooseFileToOpen},
        {"save", &CPanelixDlg::ChooseFileToSave},
    };
    for (const auto& c : choosers) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shown = chooser->nameFilters();
                chooser->reject();
            }
        });
        poll.start(10);
        const std::string chosen = ((*window).*c.choose)("烧录文件(*.xcfg)|*.xcfg||",
                                                         folder.filePath(".xcfg").toStdString());
        EXPECT_EQ(chosen, "");
        EXPECT_EQ(shown, QStringList{QStringLiteral("烧录文件(*.xcfg)")});
    }
}

TEST_F(StationWindow, BoardRemovalDisablesStartUntilTheBoardIsBack) {
    ConfigureShowAndBringUp();
    // Device events arrive on another thread; the window hands them to its own.
    std::thread([&] { backend.Unplug(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !station().controllerReady; }, 5000));
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return StartReason() == "未连接测试板"; }, 2000))
        << StartReason().toStdString();
    EXPECT_NE(station().log.Text().find("测试板已断开"), std::string::npos);
    std::thread([&] { backend.Plug(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
    EXPECT_EQ(StartReason(), "");
}

TEST_F(StationWindow, LogViewFollowsAppendsFromAnyThread) {
    window->show();
    QPlainTextEdit* view = qobject_cast<QPlainTextEdit*>(window->Control(ids::kLogView));
    // The reader thread appends while the UI thread is busy elsewhere; it must never wait.
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i) {
            station().log.AppendLog("命令出错=" + std::to_string(i), 0, 1);
        }
    });
    reader.join();
    station().log.AppendLog("tail", 0, 0);
    QString expected = QString::fromStdString(station().log.Text());
    expected.remove('\r');
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->toPlainText() == expected; }, 5000));
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_TRUE(view->isReadOnly());

    station().log.Clear();
    station().log.AppendLog("calib & clear", 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->toPlainText() == "calib & clear\n"; }, 5000));
}

TEST_F(StationWindow, RunsAPassAndAnNgThroughTheWindow) {
    ConfigureShowAndBringUp();
    ClickStartAndWait();
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "PASS");
    EXPECT_EQ(Label(ids::kStatusLabel)->BackgroundColour(), QColor(0, 255, 0));
    EXPECT_EQ(Label(ids::kStatusLabel)->TextColour(), QColor(0, 0, 0)) << "dark on the green";
    EXPECT_EQ(Counters(), "    1|    0|100.00");
    EXPECT_EQ(GridModel()->CellText(0, 1).size(), 5);
    EXPECT_TRUE(Button(ids::kStartButton)->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Label(ids::kStatusLabel)->text() == "WAIT"; }, 5000));
    EXPECT_EQ(Label(ids::kStatusLabel)->BackgroundColour(), kBlue);
    EXPECT_EQ(Label(ids::kStatusLabel)->TextColour(), QColor(255, 255, 255));

    // A short between pins at X channel 6 (counted from 1): X 5's column turns blue.
    backend.WithBoard([](SimBoard& board) {
        board.Controller().Panel().SetSelfTest({0x11, 3, 6, 0});
    });
    ClickStartAndWait();
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "NG");
    EXPECT_EQ(Label(ids::kStatusLabel)->BackgroundColour(), QColor(204, 0, 0));
    EXPECT_EQ(Label(ids::kStatusLabel)->TextColour(), QColor(255, 255, 255));
    EXPECT_EQ(Counters(), "    1|    1| 50.00");
    EXPECT_EQ(GridModel()->CellColour(10, 6), kBlue);
    EXPECT_EQ(GridModel()->CellColour(10, 5), QColor(0, 0, 0));
    QTest::qWait(3500);
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "NG") << "NG stays until the next test";

    AnswerNextMessage(QMessageBox::RejectRole);
    QTest::mouseClick(Button(ids::kResetButton), Qt::LeftButton);
    EXPECT_EQ(askedText, "确定将OK、NG计数清零吗？");
    EXPECT_EQ(Counters(), "    1|    1| 50.00") << "a shift's counts are cleared only on OK";
    AnswerNextMessage();
    QTest::mouseClick(Button(ids::kResetButton), Qt::LeftButton);
    EXPECT_EQ(Counters(), "    0|    0|  0.00");
}

// After an NG the operator may swap the numbers for the panel's picture and back; a PASS
// offers none, and every test starts on the numbers.
TEST_F(StationWindow, ShowsAnNgPanelsPictureInPlaceOfTheNumbers) {
    ConfigureShowAndBringUp();
    QPushButton* toggle = Button(ids::kPictureButton);
    CFailureMapView* picture = window->PanelPictureView();
    ASSERT_NE(picture, nullptr);
    const auto showsNumbers = [&] {
        return Grid()->isVisible() && !picture->isVisible() && !toggle->isChecked() &&
               toggle->text() == "显示图形";
    };
    const auto pixel = [&](QRect area) {
        return picture->grab().toImage().pixelColor(area.center());
    };
    const auto toQColor = [](Colour c) { return QColor(c.r, c.g, c.b); };
    EXPECT_FALSE(toggle->isEnabled());
    ClickStartAndWait();
    ASSERT_EQ(Label(ids::kStatusLabel)->text(), "PASS");
    EXPECT_FALSE(toggle->isEnabled()) << "a PASS has no picture";

    // A weak node at X3 Y3 fails the panel.
    uint16_t good = 0;
    backend.WithBoard([&](SimBoard& board) {
        good = board.Controller().Panel().NodeValue(3, 3);
        board.Controller().Panel().SetNodeValue(3, 3, 100);
    });
    ClickStartAndWait();
    ASSERT_EQ(Label(ids::kStatusLabel)->text(), "NG");
    ASSERT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(showsNumbers());
    // The failing node's lines head the log view, whatever came after them.
    auto* log = qobject_cast<QPlainTextEdit*>(window->Control(ids::kLogView));
    station().log.AppendLog("a line after the verdict", 0, 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log->toPlainText().endsWith("a line after the verdict\n"); }, 5000));
    EXPECT_EQ(log->cursorForPosition(QPoint(4, 4)).block().text(), "判定：1 个节点超出范围");
    EXPECT_NE(log->toPlainText().indexOf("X 3 Y 3"), -1) << log->toPlainText().toStdString();
    EXPECT_EQ(GridModel()->CellBackground(3, 4), toQColor(kOutOfLimitsFill));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_FALSE(Grid()->isVisible());
    EXPECT_EQ(toggle->text(), "显示数值");
    EXPECT_EQ(picture->geometry(), Grid()->geometry());
    EXPECT_EQ(pixel(picture->CellRect(3, 3)), toQColor(HeatColour(1.0)));
    EXPECT_EQ(pixel(picture->CellRect(4, 3)), toQColor(kNeverFailedColour));
    EXPECT_EQ(pixel(picture->CellRect(3, 4)), toQColor(kNeverFailedColour));
    EXPECT_EQ(picture->ToolTipAt(picture->CellRect(3, 3).center())
                  .toStdString()
                  .rfind("X3 Y3：超出范围 1 次，数值 100~100", 0),
              0u);
    EXPECT_NE(pixel(picture->PinStripRectX(5)), kBlue);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(showsNumbers()) << "and back";
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(picture->isVisible());

    // A short at X channel 6 (counted from 1): the next test starts on the numbers, and its
    // picture marks X5 along the top.
    backend.WithBoard([&](SimBoard& board) {
        board.Controller().Panel().SetNodeValue(3, 3, good);
        board.Controller().Panel().SetSelfTest({0x11, 3, 6, 0});
    });
    QTest::mouseClick(Button(ids::kStartButton), Qt::LeftButton);
    EXPECT_TRUE(showsNumbers());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(GridModel()->CellBackground(3, 4), QColor(255, 255, 255))
        << "a cell under test is not a failure";
    WaitForTheTest();
    ASSERT_EQ(Label(ids::kStatusLabel)->text(), "NG");
    EXPECT_TRUE(showsNumbers());
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(picture->isVisible());
    EXPECT_EQ(pixel(picture->PinStripRectX(5)), kBlue);
    EXPECT_NE(pixel(picture->PinStripRectX(4)), kBlue);
    EXPECT_EQ(pixel(picture->CellRect(3, 3)), toQColor(kNeverFailedColour));

    backend.WithBoard(
        [](SimBoard& board) { board.Controller().Panel().SetSelfTest(SelfTestResult{}); });
    ClickStartAndWait();
    ASSERT_EQ(Label(ids::kStatusLabel)->text(), "PASS");
    EXPECT_TRUE(showsNumbers());
    EXPECT_FALSE(toggle->isEnabled()) << "the last NG's picture is gone";
}

// A board that goes for good in the middle of a test: "未测" on orange, no value of the panel
// before it left on the grid, nothing counted, Start grey until the board is back.
TEST_F(StationWindow, AnUnmeasuredTestShowsItsOwnStateAndAnEmptyGrid) {
    ConfigureShowAndBringUp();
    ClickStartAndWait();
    ASSERT_EQ(Label(ids::kStatusLabel)->text(), "PASS");
    ASSERT_FALSE(GridEmpty());
    backend.WithBoard([](SimBoard& board) {
        board.Faults().unplugAtPage = SimFaults::UnplugAtPage{5, -1};
    });
    ClickStartAndWait();
    EXPECT_EQ(Label(ids::kStatusLabel)->text(), "未测");
    EXPECT_EQ(Label(ids::kStatusLabel)->BackgroundColour(), QColor(96, 96, 96));
    const std::string log = station().log.Text();
    EXPECT_NE(log.find(std::string("严重短路\r\n") + kUnmeasuredAdvice), std::string::npos)
        << "what to do, after the system's own line";
    EXPECT_TRUE(GridEmpty());
    EXPECT_EQ(Counters(), "    1|    0|100.00");
    EXPECT_FALSE(Button(ids::kStartButton)->isEnabled());
}

// The counters and the configuration in use survive a restart; a new station's parameters
// file gets a sample list it can fill.
TEST_F(StationWindow, TheStationComesBackAsItWasLeft) {
    ConfigureShowAndBringUp();
    ClickStartAndWait();
    AnswerNextMessage();
    window->close();
    window.reset();

    StationWindowOptions options;
    options.screenSize = QSize(1920, 1080);
    SimBackend board;
    CPanelixDlg again(board, sleeper, folder.path().toStdString(), options);
    again.station().RestoreSavedState(true);
    EXPECT_TRUE(again.station().configState.configValid);
    EXPECT_NE(again.station().log.Text().find("已恢复判定设置，配置："), std::string::npos);
    EXPECT_EQ(again.station().counters.okCount, 1);
    EXPECT_EQ(ReadProfileInt(folder.filePath("Config/AdditionalPara1.ini").toStdString(),
                             "SampleInformation", "NumberOfSamplesListMAX", 0),
              32);
    EXPECT_EQ(again.station().log.Text().find("计数按工位"), std::string::npos)
        << "the counts are the ones left";
    AnswerNextMessage();
    again.close();

    // Another StationName: its own shift's counts, and a line that says so.
    ASSERT_TRUE(WriteProfileString(folder.filePath("Config/AdditionalPara1.ini").toStdString(),
                                   "Records", "StationName", "LINE2-ST08"));
    SimBackend renamedBoard;
    CPanelixDlg renamed(renamedBoard, sleeper, folder.path().toStdString(), options);
    renamed.station().RestoreSavedState(true);
    EXPECT_EQ(renamed.station().counters.okCount, 0);
    EXPECT_NE(renamed.station().log.Text().find(
                  "计数按工位 LINE2-ST08 的本班次记录：OK 0，NG 0（参数文件中为 OK 1，NG 0）"),
              std::string::npos)
        << renamed.station().log.Text();
}

}  // namespace
