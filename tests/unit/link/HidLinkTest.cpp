/*
 * Tests HidLink's reader and the life of its handles. Dispatch cases queue reports on the fake
 * backend and wait until all are consumed. They then compare dataReady, ackReady, the
 * pushed-message handler's calls, and the log, whose expected error text comes from files in the
 * test data link folder. Other tests open and close the board against running threads, check that
 * the destructor stops them quickly, and check how the backend's interface rule decides which
 * device is the board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "unit/link/LinkFixture.h"

namespace {

using Bytes = FakeHidBackend::Bytes;
using std::chrono::milliseconds;

// Reads a whole fixture as raw bytes, keeping its \r\n line ends so it can be compared with the
// log text.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(PANELIX_TEST_DATA_DIR) + "/link/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 64-byte report whose byte i holds i, apart from the id and status in bytes 0 and 1, so a dump
// shows each byte's position.
Bytes Counting(uint8_t id, uint8_t status) {
    Bytes report(64);
    for (size_t i = 0; i < report.size(); ++i) {
        report[i] = static_cast<uint8_t>(i);
    }
    report[0] = id;
    report[1] = status;
    return report;
}

struct DispatchCase {
    std::string name;
    std::vector<Bytes> reports;
    bool dataReady;
    bool ackReady;
    int pushed;              // reports the pushed-message handler received
    std::string logFixture;  // expected log text, from tests/data/link; empty: no log
    bool withHandler = true;
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DispatchTest : public testing::TestWithParam<DispatchCase>, public LinkFixture {};

TEST_P(DispatchTest, ReportChangesExactlyWhatItsStatusSays) {
    // The handler runs on the reader thread, so the list is guarded by a mutex.
    std::mutex pushedMutex;
    std::vector<HidReport> pushed;
    // Cases without a handler check that pushed reports are dropped.
    if (GetParam().withHandler) {
        link.SetPushedMessageHandler([&](const HidReport& report) {
            std::lock_guard lock(pushedMutex);
            pushed.push_back(report);
        });
    }
    OpenWithThreads();
    for (const Bytes& report : GetParam().reports) {
        backend.QueueReport(report);
    }
    // Waits until the reader has taken every queued report, so the flags reflect all of them.
    ASSERT_TRUE(backend.WaitUntilConsumed());
    EXPECT_EQ(link.dataReady, GetParam().dataReady);
    EXPECT_EQ(link.ackReady, GetParam().ackReady);
    EXPECT_EQ(log.Text(), GetParam().logFixture.empty() ? "" : ReadFixture(GetParam().logFixture));
    std::lock_guard lock(pushedMutex);
    ASSERT_EQ(static_cast<int>(pushed.size()), GetParam().pushed);
    if (!pushed.empty()) {
        // Each pushed case carries 0x2A in byte 3, so the handler received the report as sent.
        EXPECT_EQ(pushed[0][3], 0x2A);
    }
}

// Status 0 sets both flags, 4 sets only ack, and 0x88 sets neither; flags stay set through later
// reports. Status 0xFA reaches the handler only when byte 2 is 0 and a handler is set. Status 1
// writes a dump. Ids 1 and 2 are processed and ids 0 and 3 are dropped, and any length other than
// 64 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    testing::Values(
        DispatchCase{"Status0SetsBothFlags", {Report({1, 0x00})}, true, true, 0, ""},
        DispatchCase{"Status4SetsOnlyAck", {Report({1, 0x04})}, false, true, 0, ""},
        DispatchCase{"ReportId2IsProcessed", {Report({2, 0x00})}, true, true, 0, ""},
        DispatchCase{"FlagsStaySetUntilCleared",
                     {Report({1, 0x00}), Report({1, 0x88}), Report({1, 0x04})},
                     true,
                     true,
                     0,
                     ""},
        DispatchCase{"Status88Ignored", {Report({1, 0x88})}, false, false, 0, ""},
        DispatchCase{
            "PushedMessageReachesHandler", {Report({1, 0xFA, 0, 0x2A})}, false, false, 1, ""},
        DispatchCase{
            "PushedWithByte2SetDropped", {Report({1, 0xFA, 1, 0x2A})}, false, false, 0, ""},
        DispatchCase{"PushedWithoutHandlerDropped",
                     {Report({1, 0xFA, 0, 0x2A})},
                     false,
                     false,
                     0,
                     "",
                     false},
        DispatchCase{
            "ErrorStatusDumpsTheReport", {Counting(1, 0x01)}, false, false, 0, "error_dump.txt"},
        DispatchCase{
            "ReportId0Dropped", {Report({0, 0x00}), Report({0, 0x01})}, false, false, 0, ""},
        DispatchCase{
            "ReportId3Dropped", {Report({3, 0x00}), Report({3, 0x01})}, false, false, 0, ""},
        DispatchCase{"ShortReportDropped",
                     {Report({1, 0x00}, 63), Report({1, 0x01}, 63)},
                     false,
                     false,
                     0,
                     ""},
        DispatchCase{"LongReportDropped",
                     {Report({1, 0x00}, 65), Report({1, 0x01}, 80)},
                     false,
                     false,
                     0,
                     ""}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// The 200 ms wait gives the reader thread time to repeat its message; it must appear only once.
TEST(HidLinkReaderTest, MissingReadHandleIsReportedOncePerOpen) {
    LinkFixture f;
    f.backend.FailOpens({0});
    f.OpenWithThreads();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(f.log.Text(),
              "读访问打开设备失败 (12:34:56)\r\n"
              "无效的读报告句柄，可能是打开设备时失败 (12:34:56)\r\n");
}

// The threads read and wait on the handles while the UI thread opens and closes them: no
// handle may go away under a call, and none may be left behind.
TEST(HidLinkHandleTest, OpenAndCloseNeverPullAHandleFromUnderACall) {
    LinkFixture f;
    // Writes stay pending, so a wait may be using a handle when CloseBoard runs.
    f.backend.SetWriteOutcome({WriteStart::Kind::Pending, 0}, -1);
    f.link.StartLink();
    for (int i = 0; i < 30; ++i) {
        f.link.OpenBoard();
        f.backend.QueueReport(Report({1, 0x04}));
        EXPECT_TRUE(f.board.SendReport(1, 0x51, 2, 1, 0));
        // Sleeps of 0 to 2 ms, and closing only on even turns, vary where the threads are when
        // handles change.
        std::this_thread::sleep_for(milliseconds(i % 3));
        if (i % 2 == 0) {
            f.link.CloseBoard();
        }
    }
    f.link.CloseBoard();
    // The fake counts handles freed during a call, handles closed by a thread other than their
    // reader, and handles still open; all three must be 0.
    EXPECT_EQ(f.backend.DestroyedDuringCall(), 0);
    EXPECT_EQ(f.backend.ClosedByAnotherThreadThanItsReader(), 0);
    EXPECT_EQ(f.backend.LiveHandles(), 0);
}

TEST(HidLinkHandleTest, DestructorStopsTheThreadsPromptly) {
    FakeHidBackend backend;
    StatusLog log;
    auto link = std::make_unique<HidLink>(backend, log);
    link->StartLink();
    link->OpenBoard();
    const auto start = std::chrono::steady_clock::now();
    // Destroying the link must stop its threads within 500 ms and leave no handle open.
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(backend.LiveHandles(), 0);
}

TEST(HidLinkOpenTest, SearchWithoutTheBoardKeepsItsLastPath) {
    LinkFixture f;
    f.link.OpenBoard();
    ASSERT_EQ(f.link.DevicePath(), "/dev/hidraw7");
    f.link.CloseBoard();
    // Only a device that is not the board remains, so the search fails and the earlier path must
    // stay.
    f.backend.SetDevices({{0x046D, 0xC52B, 0x1201, 2, "/dev/hidraw9"}});
    f.link.OpenBoard();
    EXPECT_FALSE(f.link.connected);
    EXPECT_EQ(f.link.DevicePath(), "/dev/hidraw7");
}

// The rule is the backend's: Windows HID names interface 1 only in the path, while hidraw,
// the simulated and the TCP boards give its number on every platform.
TEST(HidLinkOpenTest, BoardIsRecognisedByItsBackendsRule) {
    // A Windows-style path that marks interface 1 with mi_01, while the interface number itself is
    // -1.
    const HidDeviceInfo byPath{0x03EB, 0x212C, 0x1032, -1,
                               R"(\\?\hid#vid_03eb&pid_212c&mi_01#7&1a2b&0&0000#{4d1e55b2})"};
    const HidDeviceInfo byNumber = FakeHidBackend::Board();
    struct Case {
        InterfaceRule rule;
        HidDeviceInfo device;
        bool found;
    } cases[] = {
        {InterfaceRule::PathMarker, byPath, true},
        {InterfaceRule::PathMarker, byNumber, false},
        {InterfaceRule::InterfaceNumber, byNumber, true},
        {InterfaceRule::InterfaceNumber, byPath, false},
    };
    // Each rule must find only the device that is described its way, and miss the other.
    for (const Case& c : cases) {
        FakeHidBackend backend({c.device});
        backend.SetInterfaceRule(c.rule);
        StatusLog log;
        HidLink link(backend, log);
        link.SetBoardIdentity();
        link.OpenBoard();
        EXPECT_EQ(link.connected, c.found) << c.device.path;
    }
}

}  // namespace
