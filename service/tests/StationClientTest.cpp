/*
 * Tests the station window's client side in two ways. In the first, a real StationClient talks to
 * a FakeStationService over a Unix socket in a temporary folder. The client's callbacks run on its
 * own thread, so Window posts each one onto UiThread, and PumpUntil runs them on the test thread
 * until a condition holds; only the test thread ever touches the mirror and the view. In the
 * second, a StationMirror is fed Welcomed and Received calls directly, with a send function that
 * records messages instead of a client. RecordingView keeps everything it is asked to draw, and
 * holds the delayed calls until RunLater, so the test decides when a timed step happens.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Judging.h"
#include "service/tests/FakeStationService.h"
#include "service/transport/ServiceClient.h"
#include "service/window/StationClient.h"
#include "service/window/StationMirror.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window's thread in a test: the client's events are queued by its thread and run here,
// in order, as the window's event loop runs them.
class UiThread {
public:
    // The lock is released before notify_all, so a woken pump can take the mutex at once.
    void Post(std::function<void()> call) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(call));
        }
        posted_.notify_all();
    }
    // Runs what was posted until holds() is true; false when it is not within the bound.
    bool PumpUntil(const std::function<bool()>& holds,
                   std::chrono::milliseconds bound = FakeStationService::kBound) {
        // The deadline is fixed once, so the bound covers the whole pump and not each single wait.
        const Clock::time_point deadline = Clock::now() + bound;
        // holds() is checked before each queued call, so a condition that is already true returns
        // true without running anything.
        while (!holds()) {
            std::unique_lock lock(mutex_);
            // The predicate form absorbs spurious wakeups; false comes back only if the queue is
            // still empty at the deadline.
            if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
                return false;
            }
            std::function<void()> call = std::move(queue_.front());
            queue_.pop_front();
            // The call runs unlocked, so the client's thread can keep posting while it runs, and a
            // call that posts again does not deadlock.
            lock.unlock();
            call();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// What the window would draw, kept.
class RecordingView : public MirrorView {
public:
    // Every status is kept in order, so a test can compare the whole sequence; only the latest
    // colour is kept.
    void ShowStatus(std::string_view text, Colour background) override {
        statuses.emplace_back(text);
        statusColour = background;
    }
    // The "(never said)" default set below tells an untouched view apart from an empty reason,
    // which is what MayStart waits for.
    void ShowStartState(std::string_view blockedReason) override {
        startReason = std::string(blockedReason);
    }
    void ShowCounters(const TestCounters& shown) override { counters = shown; }
    void RebuildGrid() override { ++rebuilds; }
    void ShowNodeValues() override {}
    void ClearNodeValues() override { ++clears; }
    void ShowSerials() override {}
    void ShowConnection() override {}
    // The delay is ignored: the call waits in later until RunLater, however long the mirror asked
    // for.
    void PostAfter(std::chrono::milliseconds, std::function<void()> call) override {
        later.push_back(std::move(call));
    }
    // The prefix records whether the answer was a refusal, so tests can match on one string.
    void ShowAnswer(std::string_view, std::string_view text, bool refused, int) override {
        answers.push_back((refused ? "refused: " : "done: ") + std::string(text));
    }
    void ShowSamples(const SampleList& list) override { samples.push_back(list); }
    void ShowReport(std::string_view page) override { reports.emplace_back(page); }
    void AskProgramAnyway(std::string_view question) override { questions.emplace_back(question); }

    // Returns an empty string before any status has been shown.
    std::string Status() const { return statuses.empty() ? std::string() : statuses.back(); }
    // Runs what was to run later, as if its time had come.
    void RunLater() {
        // exchange empties later before the calls run, so a call that posts again lands in a fresh
        // list and waits for the next RunLater.
        for (auto& call : std::exchange(later, {})) {
            call();
        }
    }

    std::vector<std::string> statuses;
    Colour statusColour{};
    std::string startReason = "(never said)";
    // The -1 counts differ from any count the station reports, so a test can tell whether counters
    // were ever shown.
    TestCounters counters{-1, -1, -1.0f};
    int rebuilds = 0;
    int clears = 0;
    std::vector<std::function<void()>> later;
    std::vector<std::string> answers;
    std::vector<SampleList> samples;
    std::vector<std::string> reports;
    std::vector<std::string> questions;
};

// The window's plain part: the mirror, fed by a real client through the test's UI thread.
class Window {
public:
    // The short periods let reconnection and taking over the drive happen well within the pump's
    // bound.
    explicit Window(const std::filesystem::path& socket,
                    std::chrono::milliseconds reconnectPeriod = 100ms,
                    std::chrono::milliseconds driveRetryPeriod = 100ms) {
        StationClient::Options options;
        options.socket = socket;
        options.client = "panelix test";
        options.reconnectPeriod = reconnectPeriod;
        options.driveRetryPeriod = driveRetryPeriod;
        StationClient::Callbacks events;
        // Each callback copies its arguments into the posted call, because the call runs later on
        // the test thread, after the client thread has moved on.
        events.welcomed = [this](const Welcome& welcome, const std::string& taken) {
            ui.Post([this, welcome, taken] { mirror.Welcomed(welcome, taken); });
        };
        events.received = [this](const Message& message) {
            ui.Post([this, message] { mirror.Received(message); });
        };
        events.lost = [this](const std::string& why) {
            ui.Post([this, why] { mirror.Lost(why); });
        };
        events.unreachable = [this](const std::string& why) {
            ui.Post([this, why] { mirror.Unreachable(why); });
        };
        // client is created in the constructor body, after mirror was initialised, so mirror's
        // send function must not be called before this line.
        client = std::make_unique<StationClient>(options, events);
        client->Start();
    }
    // Stop is called in the destructor body, before any member (ui, view, mirror) is destroyed,
    // because the callbacks capture this.
    ~Window() { client->Stop(); }

    // Start is allowed once the view has been given an empty blocked reason.
    bool MayStart() {
        return ui.PumpUntil([this] { return view.startReason.empty(); });
    }
    bool ShowsStatus(const std::string& text) {
        return ui.PumpUntil([this, &text] { return view.Status() == text; });
    }
    bool Logged(const std::string& text) {
        return ui.PumpUntil(
            [this, &text] { return mirror.log.Text().find(text) != std::string::npos; });
    }

    UiThread ui;
    RecordingView view;
    std::unique_ptr<StationClient> client;
    // The send function reads client when it is called, not when mirror is built.
    StationMirror mirror{view, [this](const Message& message) { return client->Send(message); }};
};

class StationClientTest : public ::testing::Test {
protected:
    // Each test has its own TempFolder, so each gets a socket path of its own.
    std::filesystem::path Socket() const { return folder_.path() / "station.sock"; }

    // A service on the test's socket; the one before it must have stopped.
    FakeStationService& StartService(State state = ReadyState(),
                                     JudgingInfo judging = ExampleJudging()) {
        // Assigning service_ destroys the previous service object, which is why the one before has
        // to be stopped first.
        service_ = std::make_unique<FakeStationService>(Socket(), state, judging);
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // reference.
        EXPECT_TRUE(service_->Start(error)) << error;
        return *service_;
    }

    static bool StartsTest(FakeStationService& service, const std::string& serial) {
        // Each check scans every request recorded so far, and succeeds as soon as any StartTest
        // carries the serial.
        return service.WaitFor([&serial](const FakeStationService& s) {
            for (const Message& request : s.Requests()) {
                if (const auto* start = std::get_if<StartTest>(&request);
                    start && start->serial == serial) {
                    return true;
                }
            }
            return false;
        });
    }

    TempFolder folder_;
    std::unique_ptr<FakeStationService> service_;
};

// A ready state that the station reports while a panel is under test: Start is blocked and the
// serial is set, while the counters pass through.
State Testing(const std::string& serial, int64_t ok = 0, int64_t ng = 0) {
    State state = ReadyState(ok, ng);
    state.startBlocked = "测试进行中";
    state.testSerial = serial;
    return state;
}

TEST_F(StationClientTest, DrivesTheStationAndShowsATestsEventsInOrder) {
    FakeStationService& service = StartService();
    Window window(Socket());
    ASSERT_TRUE(window.MayStart());
    // No other client is connected, so the window is welcomed as the driver.
    ASSERT_TRUE(service.WaitFor([](const FakeStationService& s) { return !s.Welcomed().empty(); }));
    EXPECT_EQ(service.Welcomed().front().role, ClientRole::Drive);
    // The grid is laid out from the configuration's text the service sends.
    ASSERT_TRUE(window.ui.PumpUntil([&] { return window.view.rebuilds == 1; }));
    // The example configuration gives a 32 by 52 grid, so nodes[31][51] below is its last node.
    EXPECT_EQ(window.mirror.Grid().config.x_channel_valid, 32);
    EXPECT_EQ(window.mirror.Grid().config.y_channel_valid, 52);

    window.mirror.Scanned("SN-0001", true);
    // Pressed again before the station answers: one press, one test.
    window.mirror.StartPressed();
    EXPECT_EQ(window.view.startReason, "测试进行中");
    ASSERT_TRUE(StartsTest(service, "SN-0001"));

    // A ready state arrives before the verdict; the expected statuses show it does not end the
    // test's status, only the verdict does.
    service.Broadcast(Testing("SN-0001"));
    service.Broadcast(LogLine{"控制器已校准", false});
    service.Broadcast(LogLine{"读取节点数据 1/26 页", true});
    service.Broadcast(LogLine{"读取节点数据 26/26 页", true});
    service.Broadcast(AllNodes(30000));
    service.Broadcast(LogLine{"测试完成", false});
    service.Broadcast(ReadyState());
    service.Broadcast(VerdictEvent{"SN-0001", TestVerdict::Pass, "", true});
    service.Broadcast(ReadyState(1, 0));
    // ReadyState(1, 0) brings one OK and no NG, which the test expects to show as a 100% yield.
    ASSERT_TRUE(window.ui.PumpUntil([&] { return window.view.counters.okCount == 1; }));
    EXPECT_EQ(window.view.statuses, (std::vector<std::string>{"测试中", "PASS"}));
    EXPECT_EQ(window.view.statusColour, kPassColour);
    EXPECT_EQ(window.view.counters.yieldPercent, 100.0f);
    EXPECT_EQ(window.mirror.Grid().nodes[31][51], 30000);
    // The pages count up on one line.
    EXPECT_EQ(window.mirror.log.Text().find("1/26"), std::string::npos);
    const std::string log = window.mirror.log.Text();
    EXPECT_LT(log.find("控制器已校准"), log.find("读取节点数据 26/26 页"));
    EXPECT_LT(log.find("读取节点数据 26/26 页"), log.find("测试完成"));
    EXPECT_NE(log.find("序列号：SN-0001，PASS"), std::string::npos) << log;
    EXPECT_EQ(window.view.startReason, "");
    // RunLater performs the delayed return to WAIT that the test expects after a PASS.
    window.view.RunLater();
    EXPECT_EQ(window.view.Status(), "WAIT");
    EXPECT_EQ(std::count_if(service.Requests().begin(), service.Requests().end(),
                            [](const Message& m) { return std::holds_alternative<StartTest>(m); }),
              1);
}

TEST_F(StationClientTest, WatchesWhileAnotherClientDrivesAndTakesTheDriveOnceFree) {
    FakeStationService& service = StartService();
    // This client greets as the driver first, so the window that connects after it can only watch.
    auto other = std::make_unique<ServiceClient>();
    Welcome welcome;
    std::string error;
    ASSERT_TRUE(other->Greet(Socket(), Hello{kProtocolVersion, "panelix-cli", ClientRole::Drive},
                             welcome, 5s, error))
        << error;

    Window window(Socket());
    ASSERT_TRUE(
        window.ui.PumpUntil([&] { return window.view.startReason == "另一客户端正在操作"; }));
    EXPECT_FALSE(window.mirror.Driving());
    EXPECT_TRUE(window.Logged("本窗口仅显示"));
    // A watcher's press goes nowhere.
    window.mirror.StartPressed();

    // It sees the other client's test as everyone does.
    service.Broadcast(Testing("CLI-7"));
    ASSERT_TRUE(window.ShowsStatus("测试中"));
    service.Broadcast(VerdictEvent{"CLI-7", TestVerdict::Ng, "节点超出范围", true});
    ASSERT_TRUE(window.ShowsStatus("NG"));

    // Closing the other connection frees the drive; the window is expected to take it within its
    // drive retry period.
    other.reset();
    ASSERT_TRUE(window.MayStart());
    EXPECT_TRUE(window.mirror.Driving());
    EXPECT_TRUE(window.Logged("已取得测试站的操作权"));
    // back() is the latest welcome, so this checks the role the window holds now.
    ASSERT_TRUE(service.WaitFor([](const FakeStationService& s) {
        return !s.Welcomed().empty() && s.Welcomed().back().role == ClientRole::Drive;
    }));
    for (const Message& request : service.Requests()) {
        EXPECT_FALSE(std::holds_alternative<StartTest>(request)) << "a watcher started a test";
    }
}

TEST_F(StationClientTest, ABreakDuringATestEndsUnmeasuredAndTheRestartedStationIsShownAsItIs) {
    FakeStationService& first = StartService(ReadyState(4, 1));
    Window window(Socket());
    ASSERT_TRUE(window.MayStart());
    window.mirror.Scanned("SN-2", true);
    ASSERT_TRUE(StartsTest(first, "SN-2"));
    first.Broadcast(Testing("SN-2", 4, 1));
    first.Broadcast(AllNodes(30000));
    ASSERT_TRUE(window.ShowsStatus("测试中"));

    // The service stops while the panel is under test, which the window is expected to show as
    // unmeasured, with the grid cleared even though values had arrived.
    first.Stop();
    ASSERT_TRUE(window.ShowsStatus("未测"));
    EXPECT_EQ(window.view.statusColour, kUnmeasuredColour);
    EXPECT_TRUE(window.Logged("测试站已重启，本次测试未完成"));
    EXPECT_EQ(window.view.startReason, "未连接测试站");
    EXPECT_EQ(window.mirror.Grid().nodes[0][0], 0);
    // The panel is still on the board: Start tests it again under its own serial.
    EXPECT_EQ(window.mirror.SerialForStart(), "SN-2");

    // Restarted: what it kept of the test is not measured, and it says so in its counters.
    State restarted = ReadyState(4, 1);
    restarted.startBlocked = "测试板未就绪";
    // first has stopped, so it can be replaced; the new service keeps the counters and reports its
    // own blocked reason.
    StartService(restarted);
    ASSERT_TRUE(window.ui.PumpUntil([&] { return window.view.startReason == "测试板未就绪"; }));
    EXPECT_EQ(window.view.Status(), "未测");
    EXPECT_EQ(window.view.counters.okCount, 4);
    EXPECT_EQ(window.view.counters.ngCount, 1);
}

TEST_F(StationClientTest, ABreakBetweenTestsIsSaidAndAWelcomesLastTestIsShownOnlyWhenItIsNews) {
    State withLast = ReadyState(1, 0);
    withLast.lastTest = VerdictEvent{"SN-1", TestVerdict::Pass, "", true};
    // The welcome carries a last verdict, which a window that joins later is expected to show.
    FakeStationService& first = StartService(withLast);
    Window window(Socket());
    // A window that comes later sees the station's last verdict.
    ASSERT_TRUE(window.ShowsStatus("PASS"));
    ASSERT_TRUE(window.MayStart());

    first.Stop();
    EXPECT_TRUE(window.Logged("测试站连接已断开"));
    EXPECT_EQ(window.view.startReason, "未连接测试站");
    EXPECT_EQ(window.view.Status(), "PASS");

    // The same verdict again is the same test: nothing new is shown for it.
    window.view.statuses.clear();
    StartService(withLast);
    ASSERT_TRUE(window.MayStart());
    EXPECT_TRUE(window.view.statuses.empty());

    // A test began and the connection went mid-test; the station ended it meanwhile. An earlier
    // PASS in the welcome is no verdict for it; the one the station gives it is.
    service_->Broadcast(Testing("SN-3", 1, 0));
    ASSERT_TRUE(window.ShowsStatus("测试中"));
    service_->Stop();
    ASSERT_TRUE(window.ShowsStatus("未测"));
    StartService(withLast);
    ASSERT_TRUE(window.MayStart());
    // The welcome still carries SN-1's PASS, and it must not be taken as SN-3's result.
    EXPECT_EQ(window.view.Status(), "未测");
    service_->Stop();
    State ended = ReadyState(1, 1);
    ended.lastTest = VerdictEvent{"SN-3", TestVerdict::Ng, "节点超出范围", true};
    // Only a last verdict for SN-3 itself gives the test that was cut off its result.
    StartService(ended);
    ASSERT_TRUE(window.ShowsStatus("NG"));
}

TEST_F(StationClientTest, AStationThatNeverAnswersHoldsNeitherTheWindowNorItsEnd) {
    // Listens, and never accepts or answers: the kernel takes the connection and the hello.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zero-initialised and at most size-1 bytes are copied, so sun_path always keeps a
    // terminating zero.
    std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    auto window = std::make_unique<Window>(Socket(), 50ms);
    ASSERT_TRUE(window->Logged("did not answer the hello"));
    EXPECT_EQ(window->view.startReason, "未连接测试站");
    const Clock::time_point pressed = Clock::now();
    window->mirror.StartPressed();
    // With no welcome, Send refuses at once instead of waiting for the connection.
    EXPECT_FALSE(window->client->Send(StartTest{"SN-4"}));
    EXPECT_LT(Clock::now() - pressed, 100ms) << "the press waited for the service";
    EXPECT_EQ(window->mirror.log.Text().find("未连接测试站，未开始测试"), std::string::npos)
        << "a greyed Start sent nothing and said nothing";

    const Clock::time_point stopping = Clock::now();
    window.reset();
    // Tearing down the window must not wait for a pending hello to run out its full bound.
    EXPECT_LT(Clock::now() - stopping, 500ms + 1s) << "the end waited past the hello's bound";
    close(listener);
}

// backToWait is set only for a stored PASS, the one case where the status is expected to go back
// to WAIT after RunLater.
struct VerdictCase {
    const char* name;
    VerdictEvent verdict;
    std::string status;
    Colour colour;
    bool backToWait;
};

TEST(StationMirror, ShowsTheServicesVerdictAndNeverPassForARecordNotStored) {
    const VerdictCase cases[] = {
        {"pass", {"A", TestVerdict::Pass, "", true}, "PASS", kPassColour, true},
        {"ng", {"A", TestVerdict::Ng, "节点超出范围", true}, "NG", kNgColour, false},
        {"unmeasured",
         {"A", TestVerdict::NotMeasured, "测试板断开", true},
         "未测",
         kUnmeasuredColour,
         false},
        {"pass not stored", {"A", TestVerdict::Pass, "", false}, "记录未保存", kNgColour, false},
        {"ng not stored", {"A", TestVerdict::Ng, "", false}, "记录未保存", kNgColour, false},
    };
    // Each case builds a fresh view and mirror, so no status or delayed call carries over from the
    // case before.
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        std::vector<Message> sent;
        StationMirror mirror(view, [&sent](const Message& message) {
            sent.push_back(message);
            return true;
        });
        mirror.Welcomed(Welcome{1, "panelixd", {}, ClientRole::Drive}, "");
        mirror.Received(ReadyState());
        mirror.Received(Testing("A"));
        mirror.Received(ReadyState());
        // ReadyState after Testing leaves the status as it was; only the verdict changes it.
        EXPECT_EQ(view.Status(), "测试中") << "a state after the test is no verdict";
        mirror.Received(c.verdict);
        EXPECT_EQ(view.Status(), c.status);
        EXPECT_EQ(view.statusColour, c.colour);
        view.RunLater();
        EXPECT_EQ(view.Status(), c.backToWait ? "WAIT" : c.status);
        // Showing a verdict never sends anything to the service.
        EXPECT_TRUE(sent.empty());
    }
}

// A's PASS schedules a return to WAIT. It is run only after B has begun, and B's testing status
// must survive it.
TEST(StationMirror, ABackToWaitNeverCoversALaterTest) {
    RecordingView view;
    StationMirror mirror(view, [](const Message&) { return true; });
    mirror.Welcomed(Welcome{1, "panelixd", {}, ClientRole::Drive}, "");
    mirror.Received(ReadyState());
    mirror.Received(Testing("A"));
    mirror.Received(VerdictEvent{"A", TestVerdict::Pass, "", true});
    mirror.Received(Testing("B"));
    view.RunLater();
    EXPECT_EQ(view.Status(), "测试中");
}

TEST(StationMirror, SerialsTheServiceWouldRefuseAreNeverSent) {
    RecordingView view;
    std::vector<Message> sent;
    StationMirror mirror(view, [&sent](const Message& message) {
        sent.push_back(message);
        return true;
    });
    mirror.Welcomed(Welcome{1, "panelixd", {}, ClientRole::Drive}, "");
    mirror.Received(ReadyState());
    // One byte over kMaxNameBytes is expected to be refused without sending anything.
    mirror.Scanned(std::string(kMaxNameBytes + 1, '7'), true);
    // The literal is split in two because a hex escape consumes every hex digit that follows it;
    // written as one literal, \x01 would swallow the 5.
    mirror.Scanned(
        "SN\x01"
        "5",
        true);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(view.startReason, "");
    // The surrounding spaces are trimmed, and the StartTest carries only the trimmed serial.
    mirror.Scanned("  SN-5 ", true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<StartTest>(sent[0]).serial, "SN-5");
}

// A mirror connected as the driver to a ready station, what it sends kept.
struct DrivingMirror {
    // Welcomed as the driver and given a ready state, the mirror starts out able to send.
    DrivingMirror() {
        mirror.Welcomed(Welcome{1, "panelixd", {}, ClientRole::Drive}, "");
        mirror.Received(ReadyState());
    }
    RecordingView view;
    std::vector<Message> sent;
    // sent is declared before mirror, so it exists by the time mirror's send function can be
    // called.
    StationMirror mirror{view, [this](const Message& message) {
                             sent.push_back(message);
                             return true;
                         }};
};

TEST(StationMirror, AFileOfAnotherVersionIsProgrammedOnlyWhenTheEngineerSaysSo) {
    const std::string otherVersion =
        "烧录文件版本与控制器不同：文件 VERSION=0x10 BUILD=0xAA，控制器 VERSION=0x11 BUILD=0xAA";
    const ProgramController file{"panel.xcfg", "[file]\n", false};
    struct Case {
        const char* name;
        Error refusal;
        std::optional<bool> programAnyway;  // the engineer's answer, when asked
        size_t sent;
        std::string answer;
    };
    const Error refusedForItsVersion{ErrorCode::OtherVersion,
                                     otherVersion + "；请求未接受其他版本，未烧录"};
    // yes sends the file twice, the second time with acceptVersion set; no, and every plain
    // refusal, send it only once.
    const Case cases[] = {
        {"yes", refusedForItsVersion, true, 2, "done: 更新烧录文件成功"},
        {"no", refusedForItsVersion, false, 1, ""},
        {"another controller",
         {ErrorCode::Refused,
          "烧录文件与控制器不符：文件 FAMILY_ID=0x01 VARIANT=0x02，控制器 FAMILY_ID=0x03 "
          "VARIANT=0x02"},
         std::nullopt,
         1,
         "refused: 烧录文件与控制器不符"},
        {"not signed in",
         {ErrorCode::Refused, "请先以工程师身份登录"},
         std::nullopt,
         1,
         "refused: 请先以工程师身份登录"},
        // The code decides, not the words.
        {"the words of another version, refused for good",
         {ErrorCode::Refused, otherVersion},
         std::nullopt,
         1,
         "refused: " + otherVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrivingMirror station;
        ASSERT_TRUE(station.mirror.RequestProgramming(file));
        EXPECT_EQ(station.view.startReason, "等待测试站答复");
        station.mirror.Received(c.refusal);
        if (c.programAnyway) {
            // The question takes the service's words but not its note that nothing was asked.
            ASSERT_EQ(station.view.questions.size(), 1u);
            EXPECT_EQ(station.view.questions[0], otherVersion + "\n仍要烧录吗？");
            EXPECT_TRUE(station.view.answers.empty());
            EXPECT_EQ(station.view.startReason, "") << "the question holds nothing";
            station.mirror.ProgramAnyway(*c.programAnyway);
        } else {
            EXPECT_TRUE(station.view.questions.empty());
        }
        ASSERT_EQ(station.sent.size(), c.sent);
        EXPECT_EQ(station.sent[0], Message{file});
        if (c.sent == 2) {
            ProgramController anyway = file;
            anyway.acceptVersion = true;
            EXPECT_EQ(station.sent[1], Message{anyway});
            // Refused again for its version, the file is not asked about twice.
            station.mirror.Received(Error{ErrorCode::OtherVersion, otherVersion});
            EXPECT_EQ(station.view.questions.size(), 1u);
            ASSERT_TRUE(station.mirror.RequestProgramming(file));
            station.mirror.Received(ActionDone{"program-controller", "更新烧录文件成功"});
        }
        // Only the prefix of the last answer is compared, and with an empty expected answer that
        // prefix is empty, so the no case passes whatever was answered.
        EXPECT_EQ(station.view.answers.empty()
                      ? std::string()
                      : station.view.answers.back().substr(0, c.answer.size()),
                  c.answer);
        EXPECT_EQ(station.view.startReason, "");
    }
}

TEST(StationMirror, AProgrammingQuestionOutlivesNoConnection) {
    DrivingMirror station;
    // A request that is answered with a version refusal below, which leaves a question open.
    ASSERT_TRUE(station.mirror.RequestProgramming({"panel.xcfg", "[file]\n", false}));
    station.mirror.Received(
        Error{ErrorCode::OtherVersion, "烧录文件版本与控制器不同：文件 VERSION=0x10 BUILD=0xAA"});
    ASSERT_EQ(station.view.questions.size(), 1u);
    // The connection is lost and comes back while the question is still open.
    station.mirror.Lost("gone");
    station.mirror.Welcomed(Welcome{1, "panelixd", {}, ClientRole::Drive}, "");
    station.mirror.Received(ReadyState());
    // Yes to a question of the connection before: nothing goes, and the window says why.
    EXPECT_FALSE(station.mirror.ProgramAnyway(true));
    EXPECT_EQ(station.sent.size(), 1u);
    EXPECT_NE(station.mirror.log.Text().find("请重新选择文件"), std::string::npos);
}

// Signed out by the service, the window is the operator's at once; the request it asked
// meanwhile still gets its answer.
TEST(StationMirror, AnEngineerTheServiceSignedOutIsSaidAndTheRequestUnderWayAnswered) {
    DrivingMirror station;
    ASSERT_TRUE(station.mirror.RequestSignIn("alice", "pw"));
    station.mirror.Received(SignInResult{true, "alice", "", 0});
    ASSERT_EQ(station.mirror.Engineer(), "alice");
    // The reset is still awaiting an answer when the sign-out arrives.
    ASSERT_TRUE(station.mirror.RequestReset());
    station.mirror.Received(SignedOut{"alice", "空闲超时，已回到操作员"});
    EXPECT_EQ(station.mirror.Engineer(), "");
    EXPECT_NE(station.mirror.log.Text().find("工程师 alice 已退出登录：空闲超时，已回到操作员"),
              std::string::npos);
    // Signing out does not end the pending request; the window still waits for its answer.
    EXPECT_EQ(station.view.startReason, "等待测试站答复");
    station.mirror.Received(Error{ErrorCode::Refused, "请先以工程师身份登录"});
    ASSERT_FALSE(station.view.answers.empty());
    EXPECT_EQ(station.view.answers.back(), "refused: 请先以工程师身份登录");
    EXPECT_EQ(station.view.startReason, "");
}

TEST(StationMirror, AReportIsShownOnlyWholeAndInOrder) {
    // The page is grown past three part sizes, so ReportParts splits it into four parts, as
    // asserted below.
    std::string page = "<html><body><p>first</p>";
    while (page.size() < 3 * kMaxReportPartBytes) {
        page += "<tr><td>合格</td><td>12</td></tr>";
    }
    page += "<p>last</p></body></html>";
    const std::vector<ReportText> parts = ReportParts(page);
    ASSERT_EQ(parts.size(), 4u);
    struct Case {
        const char* name;
        std::vector<size_t> order;  // the parts the service sends, by index
        bool shown;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, true},
        {"a part lost", {0, 1, 3}, false},
        {"two swapped", {0, 2, 1, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrivingMirror station;
        ASSERT_TRUE(station.mirror.RequestReport("2026-12-01"));
        EXPECT_EQ(station.sent.back(), Message{QueryReport{"2026-12-01"}});
        // Parts are fed in the case's order. A gap or a swap is expected to show no report at all,
        // only an answer saying the report is incomplete.
        for (const size_t index : c.order) {
            station.mirror.Received(parts[index]);
        }
        if (c.shown) {
            ASSERT_EQ(station.view.reports.size(), 1u);
            EXPECT_EQ(station.view.reports[0], page);
            EXPECT_TRUE(station.view.answers.empty());
        } else {
            EXPECT_TRUE(station.view.reports.empty());
            ASSERT_EQ(station.view.answers.size(), 1u);
            EXPECT_NE(station.view.answers[0].find("报告不完整"), std::string::npos);
        }
        EXPECT_EQ(station.view.startReason, "");
        // Parts nobody asked for are no report.
        for (const ReportText& part : parts) {
            station.mirror.Received(part);
        }
        EXPECT_EQ(station.view.reports.size(), c.shown ? 1u : 0u);
    }
}

TEST(StationMirror, AnAcquisitionEndsWithItsAnswerAndTheSamplesAreListedAnew) {
    const SampleList listed{{{"sample-2.csv", 4100, "2026-12-14T07:00:02Z"}}, 7};
    struct Case {
        const char* name;
        Message answer;
        std::string status;
        bool listedAnew;
    };
    const Case cases[] = {
        {"written", ActionDone{"acquire-sample", "sample-2.csv"}, "样本", true},
        {"not written", Error{ErrorCode::Refused, "样本未保存：面板未能测量"}, "未测", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrivingMirror station;
        ASSERT_TRUE(station.mirror.RequestAcquireSample());
        // The acquisition runs as a test of no panel, and no verdict comes for it.
        station.mirror.Received(Testing(""));
        EXPECT_EQ(station.view.Status(), "测试中");
        station.mirror.Received(ReadyState());
        station.mirror.Received(c.answer);
        EXPECT_EQ(station.view.Status(), c.status);
        // Only a written sample triggers a second request, a QuerySamples to list them again.
        ASSERT_EQ(station.sent.size(), c.listedAnew ? 2u : 1u);
        if (c.listedAnew) {
            EXPECT_EQ(station.sent[1], Message{QuerySamples{}});
            EXPECT_EQ(station.view.startReason, "等待测试站答复");
            station.mirror.Received(listed);
            ASSERT_EQ(station.view.samples.size(), 1u);
            EXPECT_EQ(station.view.samples[0], listed);
        }
        EXPECT_EQ(station.view.startReason, "");
        EXPECT_EQ(station.mirror.ActionBlockedReason(), "");
    }
}

TEST(StationMirror, SampleRequestsTheServiceCouldNotReadAreNeverSent) {
    DrivingMirror station;
    // Two names are not an average; a path is no name of the service's folder.
    EXPECT_FALSE(station.mirror.RequestAverage({"a.csv", "b.csv"}));
    EXPECT_FALSE(station.mirror.RequestUseSample({"../a.csv", "abs", 0, 0}));
    // A percentage of 101 is expected to be refused before anything is sent.
    EXPECT_FALSE(station.mirror.RequestUseSample({"a.csv", "pct", 0, 101}));
    EXPECT_TRUE(station.sent.empty());
    EXPECT_EQ(station.view.startReason, "");
    ASSERT_TRUE(station.mirror.RequestAverage({"a.csv", "b.csv", "c.csv"}));
    const Message average = AverageSamples{{"a.csv", "b.csv", "c.csv"}};
    EXPECT_EQ(station.sent.back(), average);
}

TEST(MirroredGrid, MarksBecomeWhatTheStationsGridReads) {
    MirroredGrid grid;
    NodeValues nodes = AllNodes(30000);
    nodes.marks.assign(nodes.values.size(), 0);
    // Node index is x * 52 + y, so each X holds 52 Y values in a row; at(3, 10) is 166.
    const auto at = [](int x, int y) { return static_cast<size_t>(x * 52 + y); };
    nodes.marks[at(3, 10)] |= kNodeOutOfLimits;
    // Pin faults at X 5 (its whole column) and Y 7 (its whole row).
    for (int y = 0; y < 52; ++y) {
        // Every node of column X 5 and of row Y 7 is marked, which the grid is expected to read as
        // pin faults.
        nodes.marks[at(5, y)] |= kNodeOnFaultyPin;
    }
    for (int x = 0; x < 32; ++x) {
        nodes.marks[at(x, 7)] |= kNodeOnFaultyPin;
    }
    // The value is raised as well, but the checks below show that the mark decides, not the value.
    nodes.values[at(3, 10)] = 31001;
    std::istringstream text(ExampleConfigText());
    uint8_t line = 0;
    ASSERT_TRUE(ReadTestConfigText(text, grid.config, line));
    // criterion is set before MirrorNodeValues, and the limits below are built from the grid's
    // fields.
    grid.criterion = 1;
    MirrorNodeValues(nodes, grid);

    const JudgingLimits limits{grid.config, grid.criterion, grid.sampleLow, grid.sampleHigh};
    EXPECT_EQ(grid.nodes[3][10], 31001);
    EXPECT_TRUE(NodeOutOfLimits(limits, 3, 10, 31001));
    // The marked node stays out of limits even for 0, while its unmarked neighbour at (3, 11) is
    // not, whatever its value.
    EXPECT_TRUE(NodeOutOfLimits(limits, 3, 10, 0));
    EXPECT_FALSE(NodeOutOfLimits(limits, 3, 11, 30000));
    EXPECT_FALSE(NodeOutOfLimits(limits, 3, 11, 0));
    // Column index 5 and row index 7 are expected to show as 6 and 8, which is one more than each
    // index.
    EXPECT_EQ(grid.flags.pinFaultX, 6);
    EXPECT_EQ(grid.flags.pinFaultY, 8);

    // Values not judged yet mark nothing, and clear the marks of the panel before.
    NodeValues unjudged = AllNodes(100);
    // Values that come with no marks are expected to clear the earlier out-of-limits mark and both
    // pin faults.
    MirrorNodeValues(unjudged, grid);
    EXPECT_FALSE(NodeOutOfLimits(limits, 3, 10, 100));
    EXPECT_EQ(grid.flags.pinFaultX, 0);
    EXPECT_EQ(grid.flags.pinFaultY, 0);
}

}  // namespace
