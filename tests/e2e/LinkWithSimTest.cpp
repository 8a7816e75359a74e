/*
 * Drives a Station through a simulated HID backend with the real link threads, pumping the
 * headless view's posted work on the test thread the way the window's message loop would. The
 * fixture marks the controller ready, shows the window and waits for the link to connect, so each
 * test starts with an open board. The tests then change the backend (latency, unplug, replug, a
 * silent board, a pushed message) and check what the station's board commands, link state, log and
 * Start button do in response.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Sleeper.h"
#include "cli/HeadlessView.h"
#include "sim/SimBackend.h"
#include "station/Station.h"
#include "station/StationView.h"

namespace {

using std::chrono::milliseconds;

// Clock handed to the station so every time stamp it takes reads 08:00:00.
std::tm FixedTime() {
    std::tm t{};
    t.tm_hour = 8;
    return t;
}

// The station, its link threads and the simulated board, driven as the window would be:
// the board's search and posted device events run on the test thread.
struct StationWithSim : testing::Test {
    std::ostringstream messages;
    HeadlessView view{messages};
    SimBackend backend;
    CountingSleeper sleeper{false};
    // Declared after the view, backend and sleeper it holds references to, so it is built after
    // them and destroyed before them.
    Station station{view, backend, sleeper, "/tmp", FixedTime};

    void SetUp() override {
        // These tests are about the link: no controller bring-up runs in between.
        station.controllerReady = true;
        station.OnShowWindow();
        ASSERT_TRUE(RunUntilConnected(true));
    }

    // Alternates running posted work with checking link.connected, sleeping up to 5 ms for new
    // work between checks; with the default 2000 ms it returns false if the state never matches
    // within two seconds.
    bool RunUntilConnected(bool connected, milliseconds timeout = milliseconds(2000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            view.RunPending();
            if (station.link.connected == connected) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            view.WaitForPosted(milliseconds(5));
        }
    }
};

TEST_F(StationWithSim, ReadsTheInformationHeader) {
    // Reads 7 bytes from address 0; with the default simulated board, bytes 4 and 5 of the answer
    // are 32 and 52.
    ASSERT_TRUE(station.board.ReadMemory(0, 7));
    EXPECT_EQ(station.board.AnswerData()[4], 32);
    EXPECT_EQ(station.board.AnswerData()[5], 52);
}

TEST_F(StationWithSim, BoardPulledOutDuringAWaitFailsTheTransactionWithinTheBound) {
    // With 80 ms latency the answer would come well after the unplug at 20 ms, so the read must
    // end on the removal, before kAnswerTimeout, and leave no answer data.
    backend.SetLatencyUs(80000);
    std::thread puller([this] {
        std::this_thread::sleep_for(milliseconds(20));
        backend.Unplug();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(station.board.ReadMemory(0, 7));
    EXPECT_LT(std::chrono::steady_clock::now() - start, BoardCommand::kAnswerTimeout);
    puller.join();
    EXPECT_EQ(station.board.AnswerData().size(), 0u);

    // The disconnection reaches the station only as posted work, so the pump must run before the
    // log and Start button reflect it.
    ASSERT_TRUE(RunUntilConnected(false));
    EXPECT_NE(station.log.Text().find("测试板已断开\r\n"), std::string::npos);
    EXPECT_FALSE(view.StartEnabled());
}

TEST_F(StationWithSim, ReplugIntoTheSamePortOpensTheBoardAgainWithinATick) {
    backend.Unplug();
    ASSERT_TRUE(RunUntilConnected(false));

    backend.Plug();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntilConnected(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_NE(station.log.Text().find("测试板已连接\r\n"), std::string::npos);
    EXPECT_TRUE(station.board.ReadMemory(0, 7));
}

TEST_F(StationWithSim, SilentBoardFailsAtTheTimeOutAndTheLinkRecovers) {
    // With the limit at 1 the first read still succeeds and the second gets no answer, so it lasts
    // at least kAnswerTimeout; clearing the optional lets the third read succeed on the same link.
    backend.WithBoard([](SimBoard& board) { board.Faults().silentAfterReports = 1; });
    EXPECT_TRUE(station.board.ReadMemory(0, 7));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(station.board.ReadMemory(0, 7));
    EXPECT_GE(std::chrono::steady_clock::now() - start, BoardCommand::kAnswerTimeout);
    backend.WithBoard([](SimBoard& board) { board.Faults().silentAfterReports.reset(); });
    EXPECT_TRUE(station.board.ReadMemory(0, 7));
    EXPECT_EQ(station.board.AnswerData()[4], 32);
}

TEST_F(StationWithSim, PendingWriteRefusesTheNextSendSilently) {
    // 50 ms latency keeps the first report in flight, so the second SendReport sees writePending
    // and returns false without writing to the log; the read afterwards shows the link still
    // works.
    backend.SetLatencyUs(50000);
    station.log.Clear();
    EXPECT_TRUE(station.board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_TRUE(station.link.writePending);
    EXPECT_FALSE(station.board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_EQ(station.log.Text(), "");
    EXPECT_TRUE(station.board.ReadMemory(0, 7));
}

TEST_F(StationWithSim, PushedReportReachesThePushedMessageHandler) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<HidReport> pushed;
    station.link.SetPushedMessageHandler([&](const HidReport& report) {
        {
            std::lock_guard lock(mutex);
            pushed.push_back(report);
        }
        arrived.notify_all();
    });
    // The handler should receive these bytes as bytes 3 and 4 of the report, behind 0xFA and 0x00.
    const std::array<uint8_t, 5> message = {0x0C, 0xFE, 0, 0, 0};
    backend.PushMessage(message);
    std::vector<HidReport> received;
    {
        std::unique_lock lock(mutex);
        // The handler runs on a link thread, so the vector is copied under the mutex, waiting at
        // most 1 s for the first report.
        arrived.wait_for(lock, milliseconds(1000), [&] { return !pushed.empty(); });
        received = pushed;
    }
    // The handler refers to this test's locals: it must be gone before they are.
    station.link.SetPushedMessageHandler({});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0][1], 0xFA);
    EXPECT_EQ(received[0][2], 0x00);
    EXPECT_EQ(received[0][3], 0x0C);
    EXPECT_EQ(received[0][4], 0xFE);
}

}  // namespace
