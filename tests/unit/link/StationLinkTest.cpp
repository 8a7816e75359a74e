/*
 * Drives a Station over a scripted backend listing two devices, one of them the board at
 * kBoardPath, and a fake view whose queued delays stand for the search timer and run one step per
 * RunDelayed. The tests follow the search from the first showing to an opened board and a ready
 * controller, then feed device arrivals and removals. Only a removal whose whole path matches the
 * board's, ignoring case, takes the station down. An arrival while disconnected starts one search,
 * however many arrive. Events emitted on another thread are posted and handled only when the UI
 * thread runs them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/Sleeper.h"
#include "station/Station.h"
#include "support/FakeHidBackend.h"
#include "support/FakeStationView.h"
#include "unit/link/LinkFixture.h"

namespace {

const std::string kBoardPath = "/dev/hidraw7";
const std::string kOtherPath = "/dev/hidraw3";
// One queued delay of one search period: what DelaysQueued shows while a single search step is
// pending.
const std::vector<std::chrono::milliseconds> kOneSearchStep{BoardSession::kSearchPeriod};

struct StationFixture : testing::Test {
    FakeStationView view;
    // The first device is the board FakeHidBackend::Board makes; the second is another device at
    // kOtherPath.
    FakeHidBackend backend{
        {FakeHidBackend::Board(kBoardPath), {0x046D, 0xC52B, 0x1201, 2, kOtherPath}}};
    CountingSleeper sleeper{false};
    // Declared last, because members are built in order and the station takes the view, backend
    // and sleeper above it.
    Station station{view, backend, sleeper, "/tmp", FixedTime};

    // Shown, the board opened by the search, which ends at the ready controller.
    void BringBoardUp() {
        station.OnShowWindow();
        // The first search step opens the board and queues the bring-up a period later.
        view.RunDelayed();
        ASSERT_TRUE(station.link.connected);
        // These flags are set directly in place of a controller's answers, so the next step finds
        // a ready controller and queues nothing more.
        station.linkOk = true;
        station.controllerReady = true;
        station.referenceModeActive = true;
        view.RunDelayed();
        // An empty queue means no search is left running into the test that follows.
        ASSERT_TRUE(view.delayed.empty());
        // Cleared so each test compares only the log lines its own events produce.
        station.log.Clear();
    }
};

TEST_F(StationFixture, FirstShowingStartsTheLinkAndTheSearch) {
    station.OnShowWindow();
    EXPECT_EQ(view.StartEnabled(), false);
    EXPECT_EQ(view.controllerReady, false);
    EXPECT_EQ(view.DelaysQueued(), kOneSearchStep);
    // Showing only queues the first step; nothing is opened until that delay runs.
    EXPECT_FALSE(station.link.connected) << "the board is looked for a period later";
    EXPECT_TRUE(backend.Watching());
}

TEST_F(StationFixture, TheSearchOpensTheBoardThenBringsItUpOnePeriodLater) {
    station.OnShowWindow();
    view.RunDelayed();
    EXPECT_TRUE(station.link.connected);
    EXPECT_EQ(view.DelaysQueued(), kOneSearchStep) << "the bring-up";
}

TEST_F(StationFixture, TheSearchEndsAtAReadyController) {
    station.OnShowWindow();
    // Set before any step runs, so the bring-up step finds the controller ready and ends the
    // search.
    station.controllerReady = true;
    view.RunDelayed();
    view.RunDelayed();
    EXPECT_TRUE(station.link.connected);
    EXPECT_TRUE(view.delayed.empty());
}

TEST_F(StationFixture, TheSearchGoesOnWithoutABoard) {
    // An empty listing, so every search step fails and queues another.
    backend.SetDevices({});
    station.OnShowWindow();
    view.RunDelayed();
    view.RunDelayed();
    EXPECT_FALSE(station.link.connected);
    EXPECT_EQ(view.DelaysQueued(), kOneSearchStep);
    // After two failed steps the not-found line is logged once, and a further step is still
    // queued.
    EXPECT_EQ(station.log.Text(), "未找到测试板，请连接测试板\r\n")
        << "said once, not every search";
}

struct RemovalCase {
    std::string name;
    std::string path;
    bool isBoard;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}

class RemovalTest : public StationFixture, public testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalTest, OnlyTheBoardsRemovalTakesTheStationDown) {
    BringBoardUp();
    // Both view fields are reset so the non-board branch can check that the removal never touched
    // the view.
    view.startReason.reset();
    view.controllerReady.reset();
    station.OnDeviceChange(DeviceEvent::Removal, GetParam().path);
    const bool board = GetParam().isBoard;
    // A board removal logs one line and clears the link and every station flag; any other removal
    // leaves all of them as they were.
    EXPECT_EQ(station.log.Text(), board ? "测试板已断开\r\n" : "");
    EXPECT_EQ(station.link.connected, !board);
    EXPECT_EQ(station.linkOk, !board);
    EXPECT_EQ(station.controllerReady, !board);
    EXPECT_EQ(station.referenceModeActive, !board);
    if (board) {
        EXPECT_EQ(view.StartEnabled(), false);
        EXPECT_EQ(view.controllerReady, false);
    } else {
        EXPECT_FALSE(view.startReason);
        EXPECT_FALSE(view.controllerReady);
    }
}

// The cases cover the exact path, the same path in upper case (matched, so case is ignored),
// another device, and the board's path plus "0" (not matched, so the whole path must match rather
// than a prefix).
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalTest,
    testing::Values(RemovalCase{"Board", kBoardPath, true},
                    RemovalCase{"BoardPathInOtherCase", "/DEV/HIDRAW7", true},
                    RemovalCase{"OtherDevice", kOtherPath, false},
                    RemovalCase{"PathThatOnlyStartsLikeTheBoards", kBoardPath + "0", false}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

TEST_F(StationFixture, ArrivalOfTheRemovedBoardSearchesAgainAndReopensIt) {
    BringBoardUp();
    station.OnDeviceChange(DeviceEvent::Removal, kBoardPath);
    station.log.Clear();

    // An arrival at the board's remembered path logs it as connected and queues one search step;
    // the board is open only once that step runs.
    station.OnDeviceChange(DeviceEvent::Arrival, kBoardPath);
    EXPECT_EQ(station.log.Text(), "测试板已连接\r\n");
    EXPECT_EQ(view.DelaysQueued(), kOneSearchStep);
    view.RunDelayed();
    EXPECT_TRUE(station.link.connected);
}

// The kernel may give a re-plugged board another node (another device took the old one):
// any arrival while disconnected restarts the search, which alone tells the board.
TEST_F(StationFixture, BoardBackUnderAnotherPathIsFoundByTheSearch) {
    BringBoardUp();
    station.OnDeviceChange(DeviceEvent::Removal, kBoardPath);
    station.log.Clear();
    const std::string newPath = "/dev/hidraw9";
    // The old node now belongs to another device, and the board is listed under newPath.
    backend.SetDevices({{0x046D, 0xC52B, 0x1201, 2, kBoardPath}, FakeHidBackend::Board(newPath)});

    // Both arrivals come while disconnected; only the first matches the remembered path and logs,
    // and the second queues no second search.
    station.OnDeviceChange(DeviceEvent::Arrival, kBoardPath);
    station.OnDeviceChange(DeviceEvent::Arrival, newPath);
    EXPECT_EQ(station.log.Text(), "测试板已连接\r\n")
        << "only the old path is known as the board's";
    EXPECT_EQ(view.DelaysQueued(), kOneSearchStep) << "one search, however many arrivals";
    view.RunDelayed();
    EXPECT_TRUE(station.link.connected);
    // The search, not the arrival's path, decides which node is opened.
    EXPECT_EQ(station.link.DevicePath(), newPath);
}

TEST_F(StationFixture, ArrivalOfAnotherDeviceWhileConnectedChangesNothing) {
    BringBoardUp();
    station.OnDeviceChange(DeviceEvent::Arrival, "/dev/hidraw9");
    EXPECT_EQ(station.log.Text(), "");
    EXPECT_TRUE(view.delayed.empty());
    EXPECT_TRUE(station.link.connected);
}

TEST_F(StationFixture, ArrivalWhileConnectedOnlyLogs) {
    BringBoardUp();
    station.OnDeviceChange(DeviceEvent::Arrival, kBoardPath);
    EXPECT_EQ(station.log.Text(), "测试板已连接\r\n");
    EXPECT_TRUE(view.delayed.empty());
}

// A search that failed while the board was away must not make another device's removal
// look like the board's.
TEST_F(StationFixture, FailedSearchDoesNotMistakeAnotherDeviceForTheBoard) {
    BringBoardUp();
    station.OnDeviceChange(DeviceEvent::Removal, kBoardPath);
    // Only the other device is listed, so the search started by the arrival below finds no board.
    backend.SetDevices({{0x046D, 0xC52B, 0x1201, 2, kOtherPath}});
    station.OnDeviceChange(DeviceEvent::Arrival, kBoardPath);
    view.RunDelayed();
    station.log.Clear();
    // No line here shows the failed search did not record kOtherPath as the board's path.
    station.OnDeviceChange(DeviceEvent::Removal, kOtherPath);
    EXPECT_EQ(station.log.Text(), "");
}

TEST_F(StationFixture, DeviceEventsFromAnyThreadArriveThroughTheUiThread) {
    BringBoardUp();
    // Emit runs on another thread, and the join makes sure it is done before the checks.
    std::thread watcher([&] { backend.Emit(DeviceEvent::Removal, kBoardPath); });
    watcher.join();
    // Still connected: the removal was only posted and waits for the UI thread.
    EXPECT_TRUE(station.link.connected);
    // One posted task runs, and only then does the station drop the board.
    EXPECT_EQ(view.RunPosted(), 1);
    EXPECT_FALSE(station.link.connected);
    EXPECT_EQ(station.log.Text(), "测试板已断开\r\n");
}

}  // namespace
