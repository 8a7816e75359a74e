#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/CIcInfoDlg.h"
#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CPanelixDlg.h"
#include "engine/ResultDisplay.h"
#include "service/tests/FakeStationService.h"
#include "service/window/CClientWindow.h"
#include "service/window/CJudgingRequestDlg.h"
#include "service/window/CSampleRequestDlg.h"
#include "support/TempFolder.h"
#include "ui/UiTestApp.h"
#include "widgets/CDigistatic.h"

namespace {

using namespace std::chrono_literals;

// Runs the window's events until holds() or the bound passes.
bool ProcessUntil(const std::function<bool()>& holds) {
    QElapsedTimer clock;
    clock.start();
    while (!holds()) {
        if (clock.elapsed() > std::chrono::milliseconds(FakeStationService::kBound).count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A person's typing into field: the keys at once, then a pause, so the window does not take
// them for a scan; Type ends it with Enter.
void TypeInto(QWidget* field, const QString& text) {
    QTest::keyClicks(field, text);
    QTest::qWait(150);
}
void Type(QWidget* field, const QString& text) {
    TypeInto(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// A scanner's keys: the serial and Enter without a pause.
void Scan(QWidget* target, const QString& serial) {
    QTest::keyClicks(target, serial);
    QTest::keyClick(target, Qt::Key_Return);
}

// A click once the button may be pressed (an answer awaited greys it).
void ClickWhenEnabled(QPushButton* button) {
    ASSERT_TRUE(ProcessUntil([button] { return button->isEnabled(); }))
        << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// A click on a row of table, with Ctrl to add it to the selection.
void ClickRow(QTableWidget* table, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers,
                      table->visualRect(table->model()->index(row, 0)).center());
}

QPushButton* ButtonOf(QMessageBox& box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == role) {
            return static_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

// The engineer's password at the fake service.
constexpr const char* kAlicePassword = "alice-secret";

class ClientWindowTest : public ::testing::Test {
protected:
    ClientWindowTest() {
        UiTestApp();
        ClientWindowOptions options;
        options.socket = folder_.path() / "station.sock";
        options.title = QStringLiteral("Panelix test");
        options.screenSize = QSize(1920, 1080);
        options.reconnectPeriod = 100ms;
        window_ = std::make_unique<CClientWindow>(std::move(options));
        window_->show();
    }

    FakeStationService& StartService(State state) {
        service_ = std::make_unique<FakeStationService>(folder_.path() / "station.sock", state,
                                                        ExampleJudging());
        std::string error;
        EXPECT_TRUE(service_->Start(error)) << error;
        return *service_;
    }

    // A service whose roles are on with the engineer alice: a sign-in with her password is
    // accepted, any other refused with a back-off of a second; the engineer's actions are
    // refused until she is signed in over the asking connection.
    // Its sample folder holds samples_, newest first; it acquires sample-N.csv, averages into
    // average-N.csv and judges by any of them; it programs a file of another version only when
    // the request accepts one; its report is reportPage_.
    FakeStationService& StartServiceWithEngineer(State state) {
        FakeStationService& service = StartService(state);
        service.Answer([this, signedIn = std::make_shared<bool>(false)](
                           const Message& request) -> std::vector<Message> {
            if (std::holds_alternative<QuerySamples>(request)) {
                return {SampleList{samples_, static_cast<int64_t>(samples_.size())}};
            }
            if (std::holds_alternative<QueryReport>(request)) {
                const std::vector<ReportText> parts = ReportParts(reportPage_);
                return {parts.begin(), parts.end()};
            }
            if (const auto* signIn = std::get_if<::SignIn>(&request)) {
                *signedIn = signIn->name == "alice" && signIn->password == kAlicePassword;
                if (*signedIn) {
                    return {SignInResult{true, "alice", "", 0}};
                }
                return {
                    SignInResult{false, signIn->name, "工程师名称或密码错误，请在 1 秒后再试", 1}};
            }
            if (!*signedIn) {
                return {Error{ErrorCode::Refused, "请先以工程师身份登录"}};
            }
            if (std::holds_alternative<ResetCounters>(request)) {
                return {ReadyState(), ActionDone{"reset-counters", "统计清零"}};
            }
            if (const auto* accept = std::get_if<AcceptJudging>(&request)) {
                return {ActionDone{"accept-judging", accept->sampleName.empty()
                                                         ? "判定依据：测试值上下限范围"
                                                         : "判定依据：样本 " + accept->sampleName}};
            }
            if (std::holds_alternative<AcquireSample>(request)) {
                return {ActionDone{"acquire-sample", AddSample("sample")}};
            }
            if (std::holds_alternative<AverageSamples>(request)) {
                return {ActionDone{"average-samples", AddSample("average")}};
            }
            if (const auto* use = std::get_if<UseSample>(&request)) {
                return {ActionDone{"use-sample", "判定依据：样本 " + use->name}};
            }
            if (const auto* program = std::get_if<ProgramController>(&request)) {
                if (!program->acceptVersion) {
                    return {Error{ErrorCode::OtherVersion,
                                  kOtherVersion + "；请求未接受其他版本，未烧录"}};
                }
                return {ActionDone{"program-controller", "更新烧录文件成功"}};
            }
            return {};
        });
        return service;
    }

    // 工程师登录 from the menu, the name and the password typed as a person types them.
    void SignIn(const QString& name, const QString& password) {
        bool asked = false;
        WhenOpen<QInputDialog>(window_.get(), [&](QInputDialog& nameBox) {
            Type(nameBox.findChild<QLineEdit*>(), name);
            WhenOpen<QInputDialog>(window_.get(), [&](QInputDialog& passwordBox) {
                auto* field = passwordBox.findChild<QLineEdit*>();
                EXPECT_EQ(field->echoMode(), QLineEdit::Password);
                asked = true;
                Type(field, password);
            });
        });
        window_->MenuItem(ids::kMenuEngineerSignIn)->trigger();
        EXPECT_TRUE(asked);
    }

    // The box the window shows next: its text, closed with 确定.
    QString NextBoxText() {
        QString text;
        EXPECT_TRUE(ProcessUntil([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return false;
            }
            text = box->text();
            QTest::mouseClick(ButtonOf(*box, QMessageBox::AcceptRole), Qt::LeftButton);
            return true;
        }));
        EXPECT_TRUE(ProcessUntil([] { return QApplication::activeModalWidget() == nullptr; }));
        return text;
    }

    QString Role() const { return static_cast<QLabel*>(window_->Control(ids::kRoleLabel))->text(); }
    QString Log() const {
        return static_cast<QPlainTextEdit*>(window_->Control(ids::kLogView))->toPlainText();
    }
    bool Logged(const QString& line) const {
        return ProcessUntil([&] { return Log().contains(line); });
    }
    std::string OkCount() const {
        return static_cast<CDigistatic*>(window_->Control(ids::kOkCount))->DisplayText();
    }
    size_t CountOf(const std::function<bool(const Message&)>& kind) {
        size_t count = 0;
        service_->WaitFor([&](const FakeStationService& s) {
            count =
                static_cast<size_t>(std::count_if(s.Requests().begin(), s.Requests().end(), kind));
            return true;
        });
        return count;
    }

    // The open modal window, once there is one of type T.
    template <typename T>
    T* OpenModal() {
        T* open = nullptr;
        EXPECT_TRUE(ProcessUntil([&] {
            return (open = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr;
        }));
        return open;
    }
    // 整理样本 from the menu, once it has the service's list.
    CSampleRequestDlg* OpenSamples(int rows) {
        window_->MenuItem(ids::kMenuSamples)->trigger();
        auto* dialog = OpenModal<CSampleRequestDlg>();
        if (dialog != nullptr) {
            EXPECT_TRUE(ProcessUntil([&] { return Samples(*dialog)->rowCount() == rows; }));
        }
        return dialog;
    }
    static QTableWidget* Samples(CSampleRequestDlg& dialog) {
        return dialog.findChild<QTableWidget*>("samples");
    }
    static QString SampleAt(CSampleRequestDlg& dialog, int row) {
        return Samples(dialog)->item(row, 0)->text();
    }
    static QString AnswerOf(CSampleRequestDlg& dialog) {
        return dialog.findChild<QLabel*>("answer")->text();
    }
    // The last request of kind T the service took.
    template <typename T>
    std::optional<T> LastOf() {
        std::optional<T> last;
        service_->WaitFor([&](const FakeStationService& s) {
            for (const Message& request : s.Requests()) {
                if (const auto* kind = std::get_if<T>(&request)) {
                    last = *kind;
                }
            }
            return true;
        });
        return last;
    }

    QPushButton* Start() const {
        return static_cast<QPushButton*>(window_->Control(ids::kStartButton));
    }
    CMyStatic* Status() const {
        return static_cast<CMyStatic*>(window_->Control(ids::kStatusLabel));
    }

    // A sample the fake service writes: the newest of its folder.
    std::string AddSample(const std::string& kind) {
        const std::string name = kind + "-" + std::to_string(samples_.size() + 1) + ".csv";
        samples_.insert(samples_.begin(), SampleEntry{name, 4100, "2026-12-14T07:00:00Z"});
        return name;
    }

    static inline const std::string kOtherVersion =
        "烧录文件版本与控制器不同：文件 VERSION=0x10 BUILD=0xAA，控制器 VERSION=0x11 BUILD=0xAA";

    TempFolder folder_;
    std::unique_ptr<FakeStationService> service_;
    std::unique_ptr<CClientWindow> window_;
    // The fake service's, used on its thread only while the window waits for its answer.
    std::vector<SampleEntry> samples_;
    std::string reportPage_;
};

TEST_F(ClientWindowTest, ShowsAPassFromTheServiceWithItsMarksAndGreysStartWithTheReason) {
    EXPECT_FALSE(Start()->isEnabled());
    EXPECT_EQ(window_->StartReason(), QStringLiteral("未连接测试站"));
    for (const int item : {ids::kMenuSamples, ids::kMenuProgramming, ids::kMenuStatistics}) {
        ASSERT_NE(window_->MenuItem(item), nullptr);
        EXPECT_FALSE(window_->MenuItem(item)->isEnabled());
        EXPECT_EQ(window_->MenuItem(item)->toolTip(), QStringLiteral("未连接测试站"));
    }

    FakeStationService& service = StartService(ReadyState(2, 1));
    ASSERT_TRUE(ProcessUntil([&] { return Start()->isEnabled(); }));
    const auto* grid = static_cast<CNodeGridModel*>(
        static_cast<QTableView*>(window_->Control(ids::kGrid))->model());
    ASSERT_TRUE(ProcessUntil([&] { return grid->XChannels() == 32; }));
    EXPECT_EQ(grid->YChannels(), 52);
    // No panel measured yet: empty cells, not zeros out of limits.
    EXPECT_TRUE(grid->CellText(0, 1).isEmpty());
    EXPECT_EQ(grid->CellMarkOf(0, 1), CellMark::None);

    QTest::keyClick(window_.get(), Qt::Key_Space);
    ASSERT_TRUE(service.WaitFor([](const FakeStationService& s) {
        return !s.Requests().empty() && std::holds_alternative<StartTest>(s.Requests().back());
    }));
    State testing = ReadyState(2, 1);
    testing.startBlocked = "测试进行中";
    testing.testSerial = "";
    service.Broadcast(testing);
    ASSERT_TRUE(ProcessUntil([&] { return Status()->text() == QStringLiteral("测试中"); }));
    EXPECT_FALSE(Start()->isEnabled());

    // An NG panel's values, then a PASS: the marks are the service's, the verdict too.
    NodeValues nodes = AllNodes(30000);
    nodes.values[3 * 52 + 10] = 12000;
    nodes.marks.assign(nodes.values.size(), 0);
    nodes.marks[3 * 52 + 10] = kNodeOutOfLimits;
    service.Broadcast(nodes);
    service.Broadcast(ReadyState(2, 1));
    service.Broadcast(VerdictEvent{"", TestVerdict::Pass, "", true});
    service.Broadcast(ReadyState(3, 1));
    ASSERT_TRUE(ProcessUntil([&] { return Status()->text() == QStringLiteral("PASS"); }));
    EXPECT_EQ(Status()->BackgroundColour(), QColor(0, 255, 0));
    EXPECT_EQ(grid->CellText(10, 4).trimmed(), QStringLiteral("12000"));
    EXPECT_EQ(grid->CellMarkOf(10, 4), CellMark::OutOfLimits);
    EXPECT_EQ(grid->CellMarkOf(11, 4), CellMark::None);
    ASSERT_TRUE(ProcessUntil([&] { return Start()->isEnabled(); }));

    // The station greys Start: its reason reads on Start's face, and the space bar does nothing.
    State blocked = ReadyState(3, 1);
    blocked.startBlocked = "未经工程师批准";
    service.Broadcast(blocked);
    ASSERT_TRUE(ProcessUntil([&] { return !Start()->isEnabled(); }));
    EXPECT_EQ(window_->StartReason(), QStringLiteral("未经工程师批准"));
    const size_t asked = service.Requests().size();
    QTest::keyClick(window_.get(), Qt::Key_Space);
    QApplication::processEvents();

    // A record the station could not store is never shown as PASS.
    service.Broadcast(VerdictEvent{"", TestVerdict::Pass, "", false});
    ASSERT_TRUE(ProcessUntil([&] { return Status()->text() == QStringLiteral("记录未保存"); }));
    EXPECT_EQ(Status()->BackgroundColour(), QColor(kNgColour.r, kNgColour.g, kNgColour.b));

    service.Stop();
    ASSERT_TRUE(
        ProcessUntil([&] { return window_->StartReason() == QStringLiteral("未连接测试站"); }));
    EXPECT_FALSE(Start()->isEnabled());
    EXPECT_EQ(service.Requests().size(), asked);
}

// The service's lines show in the order they came, the window's own after them: lines that
// come while the log view waits to show the first (a progress line replaced in place) show
// even when nothing follows them, and the verdict's line comes after the lines before it, at
// once with the verdict.
TEST_F(ClientWindowTest, ShowsTheServicesLogLinesInOrderEvenWhenNothingFollowsThem) {
    FakeStationService& service = StartService(ReadyState(2, 1));
    ASSERT_TRUE(ProcessUntil([&] { return Start()->isEnabled(); }));
    service.Broadcast(LogLine{"控制器已校准", false});
    // Taken in by the window: the lines that follow come while its log frame is open.
    QTest::qWait(30);
    for (int page = 1; page <= 26; ++page) {
        service.Broadcast(LogLine{"读取节点数据 " + std::to_string(page) + "/26 页", true});
    }
    service.Broadcast(LogLine{"节点数据已显示", false});
    ASSERT_TRUE(Logged(QStringLiteral("节点数据已显示")));
    EXPECT_LT(Log().indexOf(QStringLiteral("控制器已校准")),
              Log().indexOf(QStringLiteral("读取节点数据 26/26 页")));
    EXPECT_LT(Log().indexOf(QStringLiteral("读取节点数据 26/26 页")),
              Log().indexOf(QStringLiteral("节点数据已显示")));
    EXPECT_FALSE(Log().contains(QStringLiteral("读取节点数据 25/26 页")));

    // A line opens the next frame; the verdict that comes during it shows its lines with it.
    service.Broadcast(LogLine{"引脚正常", false});
    QTest::qWait(30);
    service.Broadcast(LogLine{"测试完成", false});
    service.Broadcast(VerdictEvent{"SN-7", TestVerdict::Pass, "", true});
    ASSERT_TRUE(ProcessUntil([&] { return Status()->text() == QStringLiteral("PASS"); }));
    EXPECT_TRUE(Log().contains(QStringLiteral("序列号：SN-7")));
    EXPECT_LT(Log().indexOf(QStringLiteral("测试完成")),
              Log().indexOf(QStringLiteral("序列号：SN-7")));
}

TEST_F(ClientWindowTest, AScanTestsItsPanelAndASerialTypedByHandWaitsForEnter) {
    FakeStationService& service = StartService(ReadyState());
    ASSERT_TRUE(ProcessUntil([&] { return Start()->isEnabled(); }));
    const auto lastStart = [&](const std::string& serial) {
        return service.WaitFor([&](const FakeStationService& s) {
            return !s.Requests().empty() && s.Requests().back() == Message{StartTest{serial}};
        });
    };
    // A scan anywhere in the window: its panel is tested at once.
    Scan(Start(), "SN-1");
    ASSERT_TRUE(lastStart("SN-1"));
    service.Broadcast(VerdictEvent{"SN-1", TestVerdict::Pass, "", true});
    ASSERT_TRUE(ProcessUntil([&] { return Start()->isEnabled(); }));

    // Typed into the field, the serial is not ended by the space bar, only by Enter.
    auto* field = window_->findChild<QLineEdit*>();
    field->clear();
    TypeInto(field, "SN 2");
    TypeInto(field, " ");
    EXPECT_EQ(field->text(), QStringLiteral("SN 2 "));
    EXPECT_EQ(service.Requests().size(), 1u);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(lastStart("SN 2"));
}

TEST_F(ClientWindowTest, SignsInThroughTheServiceWhichRefusesAWrongPasswordWithItsBackOff) {
    EXPECT_EQ(Role(), QStringLiteral("当前角色：操作员"));
    // Nothing to ask while no service answers, nor to read.
    EXPECT_FALSE(window_->MenuItem(ids::kMenuEngineerSignIn)->isEnabled());
    EXPECT_EQ(window_->MenuItem(ids::kMenuEngineerSignIn)->toolTip(),
              QStringLiteral("未连接测试站"));
    for (const int item : {ids::kMenuShowIcInfo, ids::kMenuStatistics}) {
        EXPECT_FALSE(window_->MenuItem(item)->isEnabled());
        EXPECT_FALSE(window_->MenuItem(item)->toolTip().isEmpty());
    }
    FakeStationService& service = StartServiceWithEngineer(ReadyState(2, 1));
    ASSERT_TRUE(
        ProcessUntil([&] { return window_->MenuItem(ids::kMenuEngineerSignIn)->isEnabled(); }));

    SignIn("alice", "wrong");
    EXPECT_EQ(NextBoxText(), QStringLiteral("工程师名称或密码错误，请在 1 秒后再试"));
    EXPECT_EQ(Role(), QStringLiteral("当前角色：操作员"));
    ASSERT_TRUE(service.WaitFor([](const FakeStationService& s) {
        return !s.Requests().empty() && s.Requests().back() == Message{::SignIn{"alice", "wrong"}};
    }));
    // Within the back-off the window says so before anything is typed.
    const auto signIns = [](const Message& m) { return std::holds_alternative<::SignIn>(m); };
    window_->MenuItem(ids::kMenuEngineerSignIn)->trigger();
    EXPECT_TRUE(NextBoxText().contains(QStringLiteral("秒后再试")));
    EXPECT_EQ(CountOf(signIns), 1u);

    // A scan into the password field never becomes a password: dropped unseen, said in the log.
    QTest::qWait(1100);
    bool scanned = false;
    WhenOpen<QInputDialog>(window_.get(), [&](QInputDialog& nameBox) {
        Type(nameBox.findChild<QLineEdit*>(), "alice");
        WhenOpen<QInputDialog>(window_.get(), [&](QInputDialog& passwordBox) {
            auto* field = passwordBox.findChild<QLineEdit*>();
            Scan(field, "SNPASS1");
            QTest::qWait(100);
            scanned = passwordBox.isVisible() && field->text().isEmpty();
            QTest::keyClick(field, Qt::Key_Escape);
        });
    });
    window_->MenuItem(ids::kMenuEngineerSignIn)->trigger();
    EXPECT_TRUE(scanned);
    EXPECT_TRUE(Logged(QStringLiteral("密码栏不接受扫描")));
    EXPECT_FALSE(Log().contains(QStringLiteral("SNPASS1")));
    EXPECT_EQ(CountOf(signIns), 1u);

    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));
    EXPECT_FALSE(window_->MenuItem(ids::kMenuEngineerSignIn)->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "an accepted sign-in shows as the role";

    // The rights are the connection's: when it ends, the window is the operator's again.
    service.Stop();
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：操作员"); }));
    EXPECT_TRUE(Logged(QStringLiteral("工程师 alice 需重新登录")));
}

TEST_F(ClientWindowTest, ResetIsRefusedForTheOperatorAndDoneForTheSignedInEngineer) {
    StartServiceWithEngineer(ReadyState(2, 1));
    auto* reset = static_cast<QPushButton*>(window_->Control(ids::kResetButton));
    ASSERT_TRUE(ProcessUntil([&] { return reset->isEnabled() && OkCount() == "    2"; }));
    const auto resets = [](const Message& m) { return std::holds_alternative<ResetCounters>(m); };

    // Asked first, 取消 by default: Escape sends nothing and leaves the window open.
    WhenOpen<QMessageBox>(window_.get(),
                          [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(CountOf(resets), 0u);

    const auto confirmedReset = [&] {
        WhenOpen<QMessageBox>(window_.get(), [](QMessageBox& box) {
            QTest::mouseClick(ButtonOf(box, QMessageBox::AcceptRole), Qt::LeftButton);
        });
        QTest::mouseClick(reset, Qt::LeftButton);
    };
    confirmedReset();
    EXPECT_EQ(NextBoxText(), QStringLiteral("请先以工程师身份登录"));
    EXPECT_EQ(CountOf(resets), 1u);
    EXPECT_EQ(OkCount(), "    2");
    EXPECT_TRUE(Logged(QStringLiteral("统计清零被拒绝：请先以工程师身份登录")));

    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));
    confirmedReset();
    EXPECT_EQ(NextBoxText(), QStringLiteral("统计清零"));
    EXPECT_EQ(CountOf(resets), 2u);
    EXPECT_TRUE(ProcessUntil([&] { return OkCount() == "    0"; }));
    EXPECT_TRUE(Start()->isEnabled());
}

TEST_F(ClientWindowTest, AnEngineerTheServiceSignedOutIsTheOperatorAtOnce) {
    FakeStationService& service = StartServiceWithEngineer(ReadyState());
    ASSERT_TRUE(
        ProcessUntil([&] { return window_->MenuItem(ids::kMenuEngineerSignIn)->isEnabled(); }));
    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));
    service.Broadcast(SignedOut{"alice", "空闲超时，已回到操作员"});
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：操作员"); }));
    EXPECT_TRUE(Logged(QStringLiteral("工程师 alice 已退出登录：空闲超时，已回到操作员")));
    EXPECT_TRUE(window_->MenuItem(ids::kMenuEngineerSignIn)->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ClientWindowTest, SendsTheChosenConfigurationAndSampleAndShowsTheServicesAnswer) {
    FakeStationService& service = StartServiceWithEngineer(ReadyState());
    ASSERT_TRUE(ProcessUntil([&] { return window_->MenuItem(ids::kMenuTestConfig)->isEnabled(); }));
    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));

    struct Case {
        const char* what;
        QString sample;
        int methodIndex;
        QString minus, plus;
        AcceptJudging sent;
        QString answer;
    };
    const std::string config = ExampleConfigText();
    const Case cases[] = {
        {"by the limits",
         {},
         0,
         {},
         {},
         {"panel-32x52.txt", config, "", "", "", 0, 0},
         QStringLiteral("判定依据：测试值上下限范围")},
        // The configuration stands in for a sample's file: the fake service reads neither.
        {"by a sample in percent",
         PANELIX_EXAMPLE_CONFIG,
         1,
         "10",
         "20",
         {"panel-32x52.txt", config, "panel-32x52.txt", config, "pct", 10, 20},
         QStringLiteral("判定依据：样本 panel-32x52.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WhenOpen<CJudgingRequestDlg>(window_.get(), [&](CJudgingRequestDlg& dialog) {
            auto* send = dialog.findChild<QDialogButtonBox*>()->buttons().front();
            // A file that is not there is said in the dialog, which stays open.
            TypeInto(dialog.findChild<QLineEdit*>("config"),
                     QStringLiteral("/nonexistent/panel.txt"));
            QTest::mouseClick(send, Qt::LeftButton);
            EXPECT_TRUE(dialog.isVisible());
            dialog.findChild<QLineEdit*>("config")->clear();
            TypeInto(dialog.findChild<QLineEdit*>("config"), PANELIX_EXAMPLE_CONFIG);
            if (!c.sample.isEmpty()) {
                TypeInto(dialog.findChild<QLineEdit*>("sample"), c.sample);
                auto* method = dialog.findChild<QComboBox*>("method");
                method->setFocus();
                QTest::keyClick(method, Qt::Key_Down);
                for (const auto& [name, text] :
                     {std::pair{"minus", c.minus}, std::pair{"plus", c.plus}}) {
                    auto* spin = dialog.findChild<QSpinBox*>(name);
                    spin->selectAll();
                    TypeInto(spin, text);
                }
            }
            QTest::mouseClick(send, Qt::LeftButton);
        });
        window_->MenuItem(ids::kMenuTestConfig)->trigger();
        EXPECT_EQ(NextBoxText(), c.answer);
        ASSERT_TRUE(service.WaitFor([&](const FakeStationService& s) {
            return !s.Requests().empty() && s.Requests().back() == Message{c.sent};
        }));
    }
    EXPECT_EQ(CountOf([](const Message& m) { return std::holds_alternative<AcceptJudging>(m); }),
              2u);
}

TEST_F(ClientWindowTest, ManagesTheServicesSamplesInADialogThatStaysOpenAfterARefusal) {
    for (int i = 0; i < 3; ++i) {
        AddSample("sample");
    }
    StartServiceWithEngineer(ReadyState());
    ASSERT_TRUE(ProcessUntil([&] { return window_->MenuItem(ids::kMenuSamples)->isEnabled(); }));

    // The operator asks: the service refuses, the dialog says so and stays open.
    CSampleRequestDlg* dialog = OpenSamples(3);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SampleAt(*dialog, 0), QStringLiteral("sample-3.csv"));
    ClickWhenEnabled(dialog->findChild<QPushButton*>("acquire"));
    ASSERT_TRUE(ProcessUntil(
        [&] { return AnswerOf(*dialog).contains(QStringLiteral("请先以工程师身份登录")); }));
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(ProcessUntil([] { return QApplication::activeModalWidget() == nullptr; }));

    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));
    dialog = OpenSamples(3);
    ASSERT_NE(dialog, nullptr);

    // Acquired: its name is the answer, and the list, asked again, shows it first.
    ClickWhenEnabled(dialog->findChild<QPushButton*>("acquire"));
    ASSERT_TRUE(ProcessUntil([&] { return Samples(*dialog)->rowCount() == 4; }));
    EXPECT_EQ(SampleAt(*dialog, 0), QStringLiteral("sample-4.csv"));
    EXPECT_EQ(AnswerOf(*dialog), QStringLiteral("测试站：sample-4.csv"));

    // Two samples are no average: said here, nothing sent. Three are.
    QPushButton* average = dialog->findChild<QPushButton*>("average");
    ClickRow(Samples(*dialog), 0);
    ClickRow(Samples(*dialog), 1, Qt::ControlModifier);
    ClickWhenEnabled(average);
    EXPECT_TRUE(AnswerOf(*dialog).contains(QStringLiteral("请选择 3 到 32 个样本（已选 2 个）")));
    EXPECT_FALSE(LastOf<AverageSamples>());
    ClickRow(Samples(*dialog), 3, Qt::ControlModifier);
    ClickWhenEnabled(average);
    ASSERT_TRUE(ProcessUntil([&] { return Samples(*dialog)->rowCount() == 5; }));
    EXPECT_EQ(AnswerOf(*dialog), QStringLiteral("测试站：average-5.csv"));
    const std::optional<AverageSamples> averaged = LastOf<AverageSamples>();
    ASSERT_TRUE(averaged);
    EXPECT_EQ(averaged->names,
              (std::vector<std::string>{"sample-4.csv", "sample-3.csv", "sample-1.csv"}));
    // The samples selected stay selected in the list asked anew.
    EXPECT_EQ(Samples(*dialog)->selectionModel()->selectedRows().size(), 3);

    // Judging by one sample, with the standard typed as in 测试配置.
    ClickRow(Samples(*dialog), 0);
    auto* method = dialog->findChild<QComboBox*>("method");
    method->setFocus();
    QTest::keyClick(method, Qt::Key_Down);
    for (const auto& [name, text] : {std::pair{"minus", "5"}, std::pair{"plus", "20"}}) {
        auto* spin = dialog->findChild<QSpinBox*>(name);
        spin->selectAll();
        TypeInto(spin, text);
    }
    ClickWhenEnabled(dialog->findChild<QPushButton*>("use"));
    ASSERT_TRUE(
        ProcessUntil([&] { return AnswerOf(*dialog).contains(QStringLiteral("判定依据")); }));
    EXPECT_EQ(AnswerOf(*dialog), QStringLiteral("测试站：判定依据：样本 average-5.csv"));
    EXPECT_EQ(LastOf<UseSample>(), (UseSample{"average-5.csv", "pct", 5, 20}));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ClientWindowTest, ProgramsAFileOfAnotherVersionOnlyWhenTheEngineerSaysSo) {
    StartServiceWithEngineer(ReadyState());
    ASSERT_TRUE(
        ProcessUntil([&] { return window_->MenuItem(ids::kMenuProgramming)->isEnabled(); }));
    SignIn("alice", kAlicePassword);
    ASSERT_TRUE(ProcessUntil([&] { return Role() == QStringLiteral("当前角色：工程师 alice"); }));
    const std::string file = "[FILE_INFO]\nFAMILY_ID=0x01\n";
    const std::filesystem::path xcfg = folder_.path() / "panel.xcfg";
    const std::filesystem::path oversized = folder_.path() / "oversized.xcfg";
    std::ofstream(xcfg, std::ios::binary) << file;
    std::ofstream(oversized, std::ios::binary) << std::string(kMaxProgramBytes + 1, 'x');
    // 烧录文件 from the menu, the file's path typed into the chooser.
    const auto program = [&](const std::filesystem::path& path) {
        WhenOpen<QFileDialog>(window_.get(), [&](QFileDialog& chooser) {
            TypeInto(chooser.findChild<QLineEdit*>("fileNameEdit"),
                     QString::fromStdString(path.string()));
            QTest::mouseClick(
                chooser.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open),
                Qt::LeftButton);
        });
        window_->MenuItem(ids::kMenuProgramming)->trigger();
    };

    program(oversized);
    EXPECT_TRUE(NextBoxText().contains(QStringLiteral("超过 163840 字节")));
    EXPECT_FALSE(LastOf<ProgramController>());

    program(xcfg);
    auto* question = OpenModal<QMessageBox>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QString::fromStdString(kOtherVersion) + "\n仍要烧录吗？");
    EXPECT_EQ(question->defaultButton(), ButtonOf(*question, QMessageBox::RejectRole));
    EXPECT_EQ(LastOf<ProgramController>(), (ProgramController{"panel.xcfg", file, false}));
    QTest::mouseClick(ButtonOf(*question, QMessageBox::AcceptRole), Qt::LeftButton);
    EXPECT_EQ(NextBoxText(), QStringLiteral("更新烧录文件成功"));
    EXPECT_EQ(LastOf<ProgramController>(), (ProgramController{"panel.xcfg", file, true}));
    EXPECT_EQ(
        CountOf([](const Message& m) { return std::holds_alternative<ProgramController>(m); }), 2u);
}

TEST_F(ClientWindowTest, ShowsTheServicesReportPageWhole) {
    // A chart the text browser cannot draw, which would read as its labels run together.
    reportPage_ =
        "<html><body><h1>测试记录报告</h1><svg width=\"40\" height=\"20\"><text x=\"0\" "
        "y=\"10\">X0X4X8</text></svg><table>";
    while (reportPage_.size() < 2 * kMaxReportPartBytes) {
        reportPage_ += "<tr><td>line-1</td><td>PASS</td></tr>";
    }
    reportPage_ += "</table><p>报告结束</p></body></html>";
    StartServiceWithEngineer(ReadyState());
    // Anyone may read it: no engineer signed in.
    ASSERT_TRUE(ProcessUntil([&] { return window_->MenuItem(ids::kMenuStatistics)->isEnabled(); }));
    window_->MenuItem(ids::kMenuStatistics)->trigger();
    auto* report = OpenModal<QDialog>();
    ASSERT_NE(report, nullptr);
    auto* browser = report->findChild<QTextBrowser*>("report");
    ASSERT_NE(browser, nullptr);
    const QString shown = browser->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("测试记录报告")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("报告结束")));
    EXPECT_FALSE(shown.contains(QStringLiteral("X0X4X8")));
    EXPECT_TRUE(shown.contains(QStringLiteral("此图表请在浏览器中查看")));
    EXPECT_EQ(LastOf<QueryReport>(), QueryReport{});
    auto* buttons = report->findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::RejectRole) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    ASSERT_TRUE(ProcessUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(Start()->isEnabled());
}

TEST_F(ClientWindowTest, ShowsTheControllersInformationOrWhyTheServiceRefusedIt) {
    const std::vector<std::string> lines{
        "family=106 variant=3 version=33 build=7 matrix=32x52 objects=1", "1 5 103 10 1 0 -"};
    FakeStationService& service = StartService(ReadyState());
    std::atomic<bool> refuse = true;
    service.Answer([&](const Message& request) -> std::vector<Message> {
        if (!std::holds_alternative<QueryIcInfo>(request)) {
            return {};
        }
        if (refuse) {
            return {Error{ErrorCode::Refused, "控制器未就绪！"}};
        }
        return {IcInfo{lines}};
    });
    QAction* item = window_->MenuItem(ids::kMenuShowIcInfo);
    // Anyone may read it: no engineer signed in.
    ASSERT_TRUE(ProcessUntil([&] { return item->isEnabled(); }));
    item->trigger();
    EXPECT_EQ(NextBoxText(), QStringLiteral("控制器未就绪！"));
    EXPECT_TRUE(Logged(QStringLiteral("显示IC信息被拒绝：控制器未就绪！")));

    refuse = false;
    item->trigger();
    auto* info = OpenModal<CIcInfoDlg>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Text(), QString::fromStdString(lines[0] + "\n" + lines[1] + "\n"));
    info->accept();
    ASSERT_TRUE(ProcessUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(CountOf([](const Message& m) { return std::holds_alternative<QueryIcInfo>(m); }), 2u);

    // A test has the board: nothing to read until it ends.
    State testing = ReadyState();
    testing.startBlocked = "测试进行中";
    testing.testSerial = "SN-1";
    service.Broadcast(testing);
    ASSERT_TRUE(ProcessUntil([&] { return !item->isEnabled(); }));
    EXPECT_EQ(item->toolTip(), QStringLiteral("测试进行中"));
}

}  // namespace
