// The station's other windows and boxes beside its main window, on a screen of the size the
// executable is built for (PANELIX_SCREEN_CONFIG, an offscreen platform screen with window
// frames, or a virtual X screen under a window manager): what keeps an engineer signed in, the idle
// fall-back over an open question, 统计 beside the verdict while tests run, and scans into every
// box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/CAboutDlg.h"
#include "app/CIcInfoDlg.h"
#include "app/CPanelixDlg.h"
#include "base/Sleeper.h"
#include "base/WholeFile.h"
#include "config/CConfigurate.h"
#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "sim/SimBackend.h"
#include "station/Station.h"
#include "statistics/CFailureMapView.h"
#include "statistics/CStatisticsDlg.h"
#include "ui/UiTestApp.h"

namespace {

namespace fs = std::filesystem;

const std::string kExampleConfig = PANELIX_TEST_DATA_DIR "/../../examples/panel-32x52.txt";
const std::string kAlicePassword = "alice-password";
constexpr int kBringUpMs = 10000;
// The idle time of these tests; the window looks at it every 5 s.
constexpr std::chrono::seconds kIdle(2);

// The offscreen screen of the executable's size, unless the test runs on a real X server
// (under-openbox.sh).
QApplication& App() {
    if (!QCoreApplication::instance() && qgetenv("QT_QPA_PLATFORM") != "xcb") {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PANELIX_SCREEN_CONFIG);
    }
    return UiTestApp();
}

bool OnThe1366Screen() {
    App();
    return QGuiApplication::primaryScreen()->size() == QSize(1366, 768);
}

void ClickRole(QMessageBox& box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == role) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
}

// A scanner's keys into whatever widget has them: the serial and Enter, without a pause, an
// upper-case letter with Shift down around it as a keyboard sends it.
void Scan(QWidget* target, const QString& serial) {
    for (const QChar c : serial) {
        if (c.isUpper()) {
            QTest::keyPress(target, Qt::Key_Shift);
            QTest::keyClick(target, c.toLatin1(), Qt::ShiftModifier);
            QTest::keyRelease(target, Qt::Key_Shift, Qt::ShiftModifier);
        } else {
            QTest::keyClick(target, c.toLatin1());
        }
    }
    QTest::keyClick(target, Qt::Key_Return);
}

// The station program's window on the simulated board and the real (offscreen) screen, in a
// working folder of its own, configured and brought up.
class OtherWindows : public ::testing::Test {
protected:
    void Open(bool serialField) {
        App();
        QDir(work.path()).mkpath("Config");
        if (serialField) {
            std::ofstream(work.filePath("Config/AdditionalPara1.ini").toStdString())
                << "[Records]\r\nSerialNumberField=1\r\n";
        }
        StationWindowOptions options;
        options.title = "Panelix test";
        window = std::make_unique<CPanelixDlg>(board, sleeper, work.path().toStdString(), options);
        ASSERT_TRUE(station().judging.AcceptTestConfigFile(kExampleConfig));
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return station().controllerReady; }, kBringUpMs));
        // Maximised over the screen (by a window manager, a little after it is shown).
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->frameGeometry().topLeft() == screen.topLeft(); }, 3000));
        // Should a window the test waits on stay open, it fails instead of hanging.
        QObject::connect(&failSafe, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        failSafe.setSingleShot(true);
    }
    Station& station() { return window->station(); }
    QWidget* Control(int id) { return window->Control(id); }
    QLineEdit* Field() { return window->findChild<QLineEdit*>(); }
    std::string Log() { return station().log.Text(); }
    bool Logged(const std::string& line) { return Log().find(line) != std::string::npos; }
    void WaitForTheTest() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !station().TestRunning(); }, 35000));
    }
    // Roles on with the engineer alice, signed in, and the configuration approved by her.
    void SignInAndApprove() {
        static const EngineerRecord alice = *MakeEngineerRecord("alice", kAlicePassword);
        const fs::path anchor = fs::path(work.path().toStdString()) / "anchor";
        ASSERT_EQ(WriteEngineerRecord(anchor, alice), "");
        station().roles.SetAnchorFolder(anchor);
        station().LoadRoles();
        ASSERT_TRUE(station().roles.SignIn("alice", kAlicePassword).allowed);
        window->ShowRole();
        ASSERT_TRUE(station().judging.AcceptTestConfigFile(kExampleConfig));
        ASSERT_TRUE(Control(ids::kStartButton)->isEnabled()) << station().StartBlockedReason();
        station().roles.SetIdleTimeout(kIdle);
    }

    QTemporaryDir work;
    SimBackend board;
    RealSleeper sleeper;
    std::unique_ptr<CPanelixDlg> window;
    QTimer failSafe;
};

// The operator answering the station's boxes, pressing Start, reading 关于 and working in
// 统计 keeps no engineer in; the engineer's own keys in 测试配置 do.
TEST_F(OtherWindows, OnlyTheEngineersOwnWorkKeepsAnEngineerIn) {
    if (!OnThe1366Screen()) {
        GTEST_SKIP() << "screen-independent; run on the 1366 x 768 screen";
    }
    Open(true);
    SignInAndApprove();
    window->MenuItem(ids::kMenuStatistics)->trigger();
    CStatisticsDlg* statistics = window->StatisticsWindow();
    ASSERT_NE(statistics, nullptr);

    int answered = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3500) {
        QObject round;
        // "请先扫描序列号", answered with Enter.
        WhenOpen<QMessageBox>(&round, [&](QMessageBox& box) {
            QTest::keyClick(box.focusWidget(), Qt::Key_Return);
            ++answered;
        });
        QTest::mouseClick(Control(ids::kStartButton), Qt::LeftButton);
        WhenOpen<CAboutDlg>(&round,
                            [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Escape); });
        window->MenuItem(ids::kMenuAbout)->trigger();
        QTest::mouseClick(statistics->Map(), Qt::LeftButton);
        QTest::keyClick(statistics->Map(), Qt::Key_Down);
        QTest::mouseClick(Control(ids::kGrid), Qt::LeftButton);
        QTest::qWait(250);
    }
    EXPECT_GE(answered, 5);
    EXPECT_EQ(station().roles.CurrentRole(), Role::Operator);
    EXPECT_TRUE(Logged("空闲超时，回到操作员：alice")) << Log();
    QString refused;
    WhenOpen<QMessageBox>(nullptr, [&](QMessageBox& box) {
        refused = box.text();
        ClickRole(box, QMessageBox::AcceptRole);
    });
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_EQ(refused, "测试配置需要工程师权限，请先登录工程师");

    ASSERT_TRUE(station().roles.SignIn("alice", kAlicePassword).allowed);
    window->ShowRole();
    Role during = Role::Operator;
    WhenOpen<CConfigurate>(nullptr, [&](CConfigurate& config) {
        auto* field = config.findChild<QLineEdit*>("field1028");
        QElapsedTimer working;
        working.start();
        while (working.elapsed() < 3500) {
            QTest::keyClick(field, Qt::Key_Right);
            QTest::qWait(250);
        }
        during = station().roles.CurrentRole();
        QTest::keyClick(&config, Qt::Key_Escape);
    });
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_EQ(during, Role::Engineer);
}

// An engineer who leaves "当前配置已经更改，是否保存？" open falls back to operator; the question
// and the window close as Escape closes them, and nothing is put in use or written.
TEST_F(OtherWindows, TheIdleFallBackOnTheSaveQuestionChangesNothing) {
    if (!OnThe1366Screen()) {
        GTEST_SKIP() << "screen-independent; run on the 1366 x 768 screen";
    }
    Open(false);
    SignInAndApprove();
    const fs::path config = fs::path(work.path().toStdString()) / "Config";
    const std::string params = ReadWholeFile(config / "AdditionalPara1.ini", 1 << 20).text;
    const std::string judging = ReadWholeFile(config / "JudgingState.ini", 1 << 20).text;
    ASSERT_FALSE(judging.empty());
    const TestConfig running = station().testConfig;

    QString asked;
    WhenOpen<CConfigurate>(nullptr, [&](CConfigurate& dialog) {
        // The configuration imported, another lower limit and judging by sample, then the
        // close box.
        WhenOpen<QFileDialog>(nullptr, [](QFileDialog& chooser) {
            chooser.selectFile(QString::fromStdString(kExampleConfig));
            static_cast<QDialog&>(chooser).accept();
        });
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1051"), Qt::LeftButton);
        auto* field = dialog.findChild<QLineEdit*>("field1028");
        ASSERT_EQ(field->text(), "18000");
        field->clear();
        QTest::keyClicks(field, "17000");
        QTest::qWait(150);
        EXPECT_EQ(field->text(), "17000") << "typing reaches the field";
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radio1055"), Qt::LeftButton);
        WhenOpen<QMessageBox>(nullptr, [&](QMessageBox& box) { asked = box.text(); });
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    });
    failSafe.start(15000);
    QElapsedTimer clock;
    clock.start();
    window->MenuItem(ids::kMenuTestConfig)->trigger();
    EXPECT_LT(clock.elapsed(), 12000) << "closed by the fall-back, not the test";
    EXPECT_EQ(asked, "当前配置已经更改，是否保存？");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(station().roles.CurrentRole(), Role::Operator);
    EXPECT_EQ(station().configState.Criterion, 0);
    EXPECT_EQ(station().testConfig.rawdata_va_min, running.rawdata_va_min);
    EXPECT_TRUE(Control(ids::kStartButton)->isEnabled()) << station().StartBlockedReason();
    EXPECT_EQ(ReadWholeFile(config / "AdditionalPara1.ini", 1 << 20).text, params);
    EXPECT_EQ(ReadWholeFile(config / "JudgingState.ini", 1 << 20).text, judging);
    const std::string log = Log();
    const std::string closed = "工程师已退出，工程师窗口已关闭，未保存的修改已放弃";
    ASSERT_NE(log.find(closed), std::string::npos) << log;
    EXPECT_EQ(log.find(closed, log.find(closed) + 1), std::string::npos) << "one line";
    EXPECT_EQ(log.find("判定依据：样本偏差"), std::string::npos) << log;
}

// 统计 opens beside the station, its frame clear of Start, the verdict and the serial, takes
// input while a test runs, shows the test once it ends, and closes with Escape.
TEST_F(OtherWindows, StatisticsBesideTheStationWhileTestsRun) {
    Open(true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window->MenuItem(ids::kMenuStatistics)->trigger();
    CStatisticsDlg* statistics = window->StatisticsWindow();
    ASSERT_NE(statistics, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics));
    QTest::qWait(400);  // the frame settles
    const auto global = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    const QRect frame = statistics->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "within the screen";
    for (const int id : {ids::kStartButton, ids::kStatusLabel, ids::kSerialLabel}) {
        EXPECT_FALSE(frame.intersects(global(Control(id)))) << "covers control " << id;
    }
    EXPECT_GE(frame.width(), screen.width() * 6 / 10) << "takes the free area";
    EXPECT_EQ(frame.height(), screen.height());

    Scan(Field(), "SN0020");
    ASSERT_TRUE(station().TestRunning());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing blocks 统计";
    QTest::mouseClick(statistics->Map(), Qt::LeftButton);
    statistics->PeriodChoice()->setFocus();
    QTest::keyClick(statistics->PeriodChoice(), Qt::Key_Down);
    EXPECT_EQ(statistics->PeriodChoice()->currentText(), "今天");
    EXPECT_TRUE(station().TestRunning()) << "used while the test runs";
    WaitForTheTest();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return statistics->session().Statistics().total == 1; }, 5000))
        << "refreshed when the test ended";
    EXPECT_TRUE(statistics->SummaryLine()->text().contains("PASS 1"))
        << statistics->SummaryLine()->text().toStdString();

    QTest::keyClick(statistics->PeriodChoice(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatisticsWindow() == nullptr; }, 2000));
    Scan(Field(), "SN0021");
    WaitForTheTest();
    EXPECT_EQ(station().counters.okCount, 2);
}

// A scan into any window or box of the station is held as the next serial and logged; it
// never closes the box, signs in or types into a field. A person's typing still reaches the
// field; typing that nothing takes, and a re-test cancelled, are said.
TEST_F(OtherWindows, NoBoxEatsAScan) {
    if (!OnThe1366Screen()) {
        GTEST_SKIP() << "screen-independent; run on the 1366 x 768 screen";
    }
    Open(true);
    Scan(Field(), "SN0010");
    WaitForTheTest();
    ASSERT_EQ(station().counters.okCount, 1);

    static const EngineerRecord alice = *MakeEngineerRecord("alice", kAlicePassword);
    const fs::path anchor = fs::path(work.path().toStdString()) / "anchor";
    const struct {
        const char* name;
        std::function<void()> open;
        // The widget the scan goes into, in the window open.
        std::function<QWidget*(QWidget&)> into;
        std::function<void(QWidget&)> check;
    } boxes[] = {
        {"about", [&] { window->MenuItem(ids::kMenuAbout)->trigger(); },
         [](QWidget& w) { return w.focusWidget() ? w.focusWidget() : &w; }, [](QWidget&) {}},
        {"icInfo", [&] { window->MenuItem(ids::kMenuShowIcInfo)->trigger(); },
         [](QWidget& w) { return w.focusWidget() ? w.focusWidget() : &w; }, [](QWidget&) {}},
        {"config", [&] { window->MenuItem(ids::kMenuTestConfig)->trigger(); },
         [](QWidget& w) {
             auto* field = w.findChild<QLineEdit*>("field1028");
             field->setText("17500");
             field->setFocus();
             return field;
         },
         [](QWidget& w) {
             EXPECT_EQ(w.findChild<QLineEdit*>("field1028")->text(), "17500") << "no scan typed";
         }},
        {"signIn",
         [&] {
             ASSERT_EQ(WriteEngineerRecord(anchor, alice), "");
             station().roles.SetAnchorFolder(anchor);
             station().LoadRoles();
             window->ShowRole();
             window->MenuItem(ids::kMenuEngineerSignIn)->trigger();
         },
         [](QWidget& w) { return w.findChild<QLineEdit*>(); },
         [](QWidget& w) {
             auto* name = w.findChild<QLineEdit*>();
             EXPECT_EQ(name->text(), "");
             QTest::keyClicks(name, "alice");
             QTest::qWait(150);
             EXPECT_EQ(name->text(), "alice") << "a person's typing still reaches the field";
         }},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        const QString serial = QString("SN-") + b.name;
        bool stillOpen = false;
        WhenOpen<QDialog>(nullptr, [&](QDialog& dialog) {
            Scan(b.into(dialog), serial);
            QTest::qWait(100);
            stillOpen = dialog.isVisible();
            b.check(dialog);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        failSafe.start(15000);
        b.open();
        failSafe.stop();
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(Field()->text(), serial) << "held as the next serial";
        EXPECT_TRUE(Logged("下一片序列号：" + serial.toStdString())) << Log();
        EXPECT_FALSE(station().TestRunning());
    }
    // The password: a scan there is dropped unseen, since a password typed fast looks alike.
    bool passwordOpen = false;
    QString passwordText = "?";
    WhenOpen<QInputDialog>(nullptr, [&](QInputDialog& name) {
        auto* field = name.findChild<QLineEdit*>();
        QTest::keyClicks(field, "alice");
        QTest::qWait(150);
        QTest::keyClick(field, Qt::Key_Return);
        WhenOpen<QInputDialog>(nullptr, [&](QInputDialog& password) {
            auto* secret = password.findChild<QLineEdit*>();
            Scan(secret, "SNPASS1");
            QTest::qWait(100);
            passwordOpen = password.isVisible();
            passwordText = secret->text();
            QTest::keyClick(&password, Qt::Key_Escape);
        });
    });
    failSafe.start(15000);
    window->MenuItem(ids::kMenuEngineerSignIn)->trigger();
    failSafe.stop();
    EXPECT_TRUE(passwordOpen);
    EXPECT_EQ(passwordText, "");
    EXPECT_TRUE(Logged("密码栏不接受扫描")) << Log();
    EXPECT_FALSE(Logged("SNPASS1")) << Log();
    EXPECT_EQ(Field()->text(), "SN-signIn");
    EXPECT_EQ(station().roles.CurrentRole(), Role::Operator);
    EXPECT_FALSE(Logged("登录失败")) << Log();
    EXPECT_FALSE(fs::exists(fs::path(work.path().toStdString()) / "Config" / "SignInFailures"));

    // 统计, open beside the station.
    station().roles.SetAnchorFolder(fs::path(work.path().toStdString()) / "no-anchor");
    station().LoadRoles();
    window->MenuItem(ids::kMenuStatistics)->trigger();
    CStatisticsDlg* statistics = window->StatisticsWindow();
    ASSERT_NE(statistics, nullptr);
    statistics->PeriodChoice()->setFocus();
    Scan(statistics->PeriodChoice(), "SN-statistics");
    QTest::qWait(100);
    EXPECT_EQ(statistics->PeriodChoice()->currentIndex(), 0);
    EXPECT_TRUE(statistics->isVisible());
    EXPECT_EQ(Field()->text(), "SN-statistics");
    statistics->close();

    // A person's keys outside the serial field, and a re-test cancelled.
    QTest::keyClick(Control(ids::kGrid), Qt::Key_A);
    QTest::qWait(120);
    QTest::keyClick(Control(ids::kGrid), Qt::Key_B);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Logged("序列号栏外键入的 2 个字符未使用"); }, 2000))
        << Log();
    WhenOpen<QMessageBox>(nullptr,
                          [](QMessageBox& box) { ClickRole(box, QMessageBox::RejectRole); });
    Scan(Field(), "SN0010");
    EXPECT_TRUE(Logged("未重测 SN0010：序列号已清除")) << Log();
    EXPECT_EQ(station().counters.okCount, 1);
}

// Without the serial field a scan into a box is refused with a line, and the box stays.
TEST_F(OtherWindows, WithoutTheSerialFieldAScanIsRefused) {
    if (!OnThe1366Screen()) {
        GTEST_SKIP() << "screen-independent; run on the 1366 x 768 screen";
    }
    Open(false);
    bool stillOpen = false;
    WhenOpen<CAboutDlg>(nullptr, [&](CAboutDlg& about) {
        Scan(about.focusWidget() ? about.focusWidget() : &about, "SN0030");
        QTest::qWait(100);
        // However short: outside a text field Enter would close the box.
        Scan(about.focusWidget() ? about.focusWidget() : &about, "S1");
        QTest::qWait(100);
        stillOpen = about.isVisible();
        QTest::keyClick(&about, Qt::Key_Escape);
    });
    failSafe.start(15000);
    window->MenuItem(ids::kMenuAbout)->trigger();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(Logged("未启用序列号栏，扫描的“SN0030”未使用")) << Log();
    EXPECT_TRUE(Logged("未启用序列号栏，扫描的“S1”未使用")) << Log();
}

}  // namespace
