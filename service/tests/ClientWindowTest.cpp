#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>

#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CPanelixDlg.h"
#include "engine/ResultDisplay.h"
#include "service/tests/FakeStationService.h"
#include "service/window/CClientWindow.h"
#include "support/TempFolder.h"
#include "ui/UiTestApp.h"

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

class ClientWindowTest : public ::testing::Test {
protected:
    ClientWindowTest() {
        UiTestApp();
        ClientWindowOptions options;
        options.socket = folder_.path() / "station.sock";
        options.title = QStringLiteral("Panelix test");
        options.screenSize = QSize(1920, 1080);
        options.reconnectPeriod = 100ms;
        window_ = std::make_unique<CClientWindow>(options);
        window_->show();
    }

    FakeStationService& StartService(State state) {
        service_ = std::make_unique<FakeStationService>(folder_.path() / "station.sock", state,
                                                        ExampleJudging());
        std::string error;
        EXPECT_TRUE(service_->Start(error)) << error;
        return *service_;
    }

    QPushButton* Start() const {
        return static_cast<QPushButton*>(window_->Control(ids::kStartButton));
    }
    CMyStatic* Status() const {
        return static_cast<CMyStatic*>(window_->Control(ids::kStatusLabel));
    }

    TempFolder folder_;
    std::unique_ptr<FakeStationService> service_;
    std::unique_ptr<CClientWindow> window_;
};

TEST_F(ClientWindowTest, ShowsAPassFromTheServiceWithItsMarksAndGreysStartWithTheReason) {
    EXPECT_FALSE(Start()->isEnabled());
    EXPECT_EQ(window_->StartReason(), QStringLiteral("未连接测试站"));
    for (const int item : {ids::kMenuTestConfig, ids::kMenuSamples, ids::kMenuProgramming}) {
        ASSERT_NE(window_->MenuItem(item), nullptr);
        EXPECT_FALSE(window_->MenuItem(item)->isEnabled());
        EXPECT_TRUE(window_->MenuItem(item)->toolTip().contains(QStringLiteral("panelix-cli")));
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

}  // namespace
