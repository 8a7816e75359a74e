// The test engine through the station, the real link threads and the simulated board. Sleeps
// run on virtual time; the elapsed time comes from a scripted counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/FineTimer.h"
#include "base/Sleeper.h"
#include "sim/SimOptions.h"
#include "station/Station.h"
#include "support/FakeStationView.h"

namespace {

using std::chrono::steady_clock;

constexpr uint16_t kVaMin = 29000;
constexpr uint16_t kVaMax = 31000;
constexpr uint16_t kKeyMin = 19000;
constexpr uint16_t kKeyMax = 21000;
constexpr int kKeyX = 4;

// The whole matrix shown; visible area Y 0..47 on every X channel, keys on X 4 over Y 48..51
// (the simulated panel's key rows). Limits fit the simulated good panel.
TestConfig PanelConfig() {
    TestConfig config;
    config.x_channel_valid = 32;
    config.y_channel_valid = 52;
    config.rawdata_va_min = kVaMin;
    config.rawdata_va_max = kVaMax;
    config.rawdata_key_min = kKeyMin;
    config.rawdata_key_max = kKeyMax;
    config.display_area_x.fill(1);
    config.display_area_y.fill(1);
    for (int x = 0; x < 32; ++x) {
        config.test_va_area_x[x] = 1;
    }
    for (int y = 0; y < 48; ++y) {
        config.test_va_area_y[y] = 1;
    }
    config.test_key_area_x[kKeyX] = 1;
    for (int y = 48; y < 52; ++y) {
        config.test_key_area_y[y] = 1;
    }
    config.test_key_number_x = 1;
    config.test_key_number_y = 4;
    return config;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the log ends without a line end";
    return lines;
}

// The pages read count up in one line.
const std::string kPagesLine = "读取节点数据 26/26 页";

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::vector<std::string> kLimitLines = {"可视区合格范围  ：29000~31000  ",
                                              "按键区合格范围  ：19000~21000  "};
const std::string kFailureLine = "测试失败，原因：USB连接异常或驱动通道严重短路";

class EngineRig {
public:
    explicit EngineRig(const SimOptions& options = {})
        : backend(MakeSimBackend(options)), station(view, *backend, sleeper, ".") {
        // Every test takes 1.5 s on the station's counter.
        station.counterFrequency = 1000.0;
        station.readCounter = [this] {
            const int64_t now = ticks_;
            ticks_ += 1500;
            return now;
        };
        station.testConfig = PanelConfig();
        station.configState.configValid = true;
    }

    // The window's first showing, then the search's two steps: the board opened, then
    // brought up.
    void BringUp() {
        station.OnShowWindow();
        view.RunDelayed();
        ASSERT_TRUE(station.link.connected);
        view.RunDelayed();
        ASSERT_TRUE(station.controllerReady);
        ASSERT_TRUE(view.delayed.empty()) << "the search ended";
        view.statusCalls.clear();
    }

    void WithPanel(const std::function<void(PanelModel&)>& change) {
        backend->WithBoard([&](SimBoard& board) { change(board.Controller().Panel()); });
    }

    uint16_t PanelValue(int x, int y) {
        uint16_t value = 0;
        WithPanel([&](PanelModel& panel) { value = panel.NodeValue(x, y); });
        return value;
    }

    // Sample limits of +-margin around every node of the simulated panel.
    void UseSampleAroundPanel(int margin) {
        station.configState.Criterion = 1;
        LimitMatrix low{};
        LimitMatrix high{};
        for (int x = 0; x < 32; ++x) {
            for (int y = 0; y < 52; ++y) {
                const int value = PanelValue(x, y);
                low[x][y] = value - margin;
                high[x][y] = value + margin;
            }
        }
        station.judging.UseSampleLimits("around-panel.ini", {}, low, high);
    }

    std::vector<std::string> Log() const { return Lines(station.log.Text()); }
    std::string LastStatus() const {
        return view.statusCalls.empty() ? "" : view.statusCalls.back().first;
    }

    std::unique_ptr<SimBackend> backend;
    FakeStationView view;
    CountingSleeper sleeper{false};
    Station station;

private:
    int64_t ticks_ = 0;
};

SimOptions SelfTestFault(uint8_t code, uint8_t kind, uint8_t x, uint8_t y, bool pushed) {
    SimOptions options;
    (pushed ? options.pushSelfTest : options.selfTest) = SelfTestResult{code, kind, x, y};
    return options;
}

TEST(EngineSequence, NormalTestTraceLineByLine) {
    EngineRig rig;
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Pass);

    EXPECT_EQ(rig.Log(),
              Concat({{"控制器已校准", "控制器已空闲", "切换到参考数据", "参考数据已确认",
                       kPagesLine, "节点数据已显示", "判定：全部节点合格", "引脚自检", "引脚正常"},
                      kLimitLines,
                      {"共花费时间：1.5 秒", "测试完成"}}));
    ASSERT_EQ(rig.view.statusCalls.size(), 2u);
    EXPECT_EQ(rig.view.statusCalls[0], std::make_pair(std::string("测试中"), kTestingColour));
    EXPECT_EQ(rig.view.statusCalls[1], std::make_pair(std::string("PASS"), kPassColour));
    // "WAIT" comes back after a while.
    EXPECT_EQ(rig.view.DelaysQueued(), std::vector{Station::kBackToWaitPeriod});
    EXPECT_EQ(rig.view.controllerReady, true);
    EXPECT_EQ(rig.view.showNodeValuesCalls, 1);
    EXPECT_EQ(rig.view.refreshCountersCalls, 1);
    EXPECT_EQ(rig.station.counters.okCount, 1);
    EXPECT_EQ(rig.station.counters.ngCount, 0);
    EXPECT_EQ(rig.station.lastTest.outcome, TestOutcome::Pass);
    EXPECT_EQ(rig.station.lastTest.attempts, 1);
    EXPECT_DOUBLE_EQ(rig.station.lastTest.seconds, 1.5);
    EXPECT_TRUE(rig.station.referenceModeActive);
    // The 20 ms pause at the end is the sequence's own sleep.
    EXPECT_GE(rig.sleeper.TotalMs(), 570);
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 52; ++y) {
            ASSERT_EQ(rig.station.NodeMatrix[x][y], rig.PanelValue(x, y)) << x << "," << y;
        }
    }
}

// Windows ends a sleep on its 15.6 ms clock tick unless the timer is held at 1 ms: every sleep
// of a test must find it held (raised, on Windows), and nothing may hold it after the test.
class TimerWatchingSleeper : public Sleeper {
public:
    void SleepMs(int) override {
        ++sleeps;
        if (FineTimerScope::Holders() == 0 || (kOnWindows && !FineTimerScope::PeriodRaised())) {
            ++unheld;
        }
    }
#ifdef _WIN32
    static constexpr bool kOnWindows = true;
#else
    static constexpr bool kOnWindows = false;
#endif
    int sleeps = 0;
    int unheld = 0;
};

TEST(EngineSequence, TimerIsHeldFineWhileATestRunsAndOnlyThen) {
    std::unique_ptr<SimBackend> backend = MakeSimBackend({});
    FakeStationView view;
    TimerWatchingSleeper sleeper;
    Station station(view, *backend, sleeper, ".");
    station.testConfig = PanelConfig();
    station.configState.configValid = true;
    station.StartWatching();
    station.ConnectBoard();
    ASSERT_TRUE(station.controllerReady);
    const int sleepsBefore = sleeper.sleeps;
    const int unheldBefore = sleeper.unheld;

    EXPECT_EQ(station.RunTest(), TestOutcome::Pass);
    EXPECT_GT(sleeper.sleeps, sleepsBefore);
    EXPECT_EQ(sleeper.unheld, unheldBefore);
    EXPECT_EQ(FineTimerScope::Holders(), 0);
    EXPECT_FALSE(FineTimerScope::PeriodRaised());
}

TEST(EngineSequence, IdleWaitOnlyForACalibratingStatus) {
    const struct {
        const char* name;
        std::vector<uint8_t> statuses;
        bool idleLine;
    } cases[] = {
        {"calibrating", {0x10, 0x00}, true},
        {"quiet", {0x00}, false},
        {"calibratingWithBit7", {0x90, 0x00}, false},
        {"noMessage", {}, false},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.BringUp();
        rig.backend->WithBoard(
            [&](SimBoard& board) { board.Controller().SetCalibrationStatuses(c.statuses); });
        EXPECT_EQ(rig.station.RunTest(), TestOutcome::Pass) << c.name;
        const auto log = rig.Log();
        ASSERT_GE(log.size(), 3u) << c.name;
        EXPECT_EQ(log[1] == "控制器已空闲", c.idleLine) << c.name;
        EXPECT_EQ(log[c.idleLine ? 2 : 1], "切换到参考数据") << c.name;
    }
}

TEST(EngineJudging, VerdictByLimitsAndBySample) {
    struct Node {
        int x, y;
        int value;
    };
    const struct {
        const char* name;
        int criterion;
        std::vector<Node> nodes;
        // Sample limits changed after they were derived from the panel: low, high.
        std::vector<Node> sampleLow;
        std::vector<Node> sampleHigh;
        TestOutcome outcome;
    } cases[] = {
        {"vaAtLowerLimit", 0, {{3, 10, kVaMin}}, {}, {}, TestOutcome::Pass},
        {"vaAtUpperLimit", 0, {{3, 10, kVaMax}}, {}, {}, TestOutcome::Pass},
        {"vaOneBelow", 0, {{3, 10, kVaMin - 1}}, {}, {}, TestOutcome::Ng},
        {"keyJudgedByKeyLimits", 0, {{kKeyX, 50, kKeyMin}}, {}, {}, TestOutcome::Pass},
        {"keyAboveKeyLimits", 0, {{kKeyX, 51, kKeyMax + 1}}, {}, {}, TestOutcome::Ng},
        {"untestedNodeIgnored", 0, {{5, 50, 0}}, {}, {}, TestOutcome::Pass},
        {"twoFailingNodes", 0, {{3, 10, 0}, {5, 2, 0}}, {}, {}, TestOutcome::Ng},
        {"sampleAroundPanel", 1, {}, {}, {}, TestOutcome::Pass},
        {"sampleNotVaLimits", 1, {{3, 10, 100}}, {{3, 10, 0}}, {{3, 10, 200}}, TestOutcome::Pass},
        {"sampleKeyNode", 1, {{kKeyX, 49, kKeyMax}}, {}, {}, TestOutcome::Ng},
        {"sampleKeyNodeInside",
         1,
         {{kKeyX, 49, 100}},
         {{kKeyX, 49, 100}},
         {{kKeyX, 49, 100}},
         TestOutcome::Pass},
        {"negativeSampleLimit", 1, {{7, 7, 0}}, {{7, 7, -30}}, {{7, 7, 5}}, TestOutcome::Pass},
        {"aboveSampleHigh", 1, {{7, 7, 6}}, {{7, 7, -30}}, {{7, 7, 5}}, TestOutcome::Ng},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.BringUp();
        if (c.criterion == 1) {
            rig.UseSampleAroundPanel(50);
        }
        rig.WithPanel([&](PanelModel& panel) {
            for (const Node& n : c.nodes) {
                panel.SetNodeValue(n.x, n.y, static_cast<uint16_t>(n.value));
            }
        });
        for (const Node& n : c.sampleLow) {
            rig.station.SampleRawDataLow[n.x][n.y] = n.value;
        }
        for (const Node& n : c.sampleHigh) {
            rig.station.SampleRawDataHigh[n.x][n.y] = n.value;
        }
        EXPECT_EQ(rig.station.RunTest(), c.outcome) << c.name;
        EXPECT_EQ(rig.LastStatus(), c.outcome == TestOutcome::Pass ? "PASS" : "NG") << c.name;
        const auto log = rig.Log();
        // Limit lines only when judging by limits, right before the elapsed time.
        ASSERT_GE(log.size(), 4u) << c.name;
        const bool limitLines = log[log.size() - 4] == kLimitLines[0];
        EXPECT_EQ(limitLines, c.criterion == 0) << c.name;
        EXPECT_EQ(log[log.size() - (limitLines ? 5 : 3)], "引脚正常") << c.name;
    }
}

// The operator reads where the panel failed right after the judging's line, in judging order.
TEST(EngineJudging, FailingNodesNamedAfterJudge) {
    EngineRig rig;
    rig.BringUp();
    rig.WithPanel([&](PanelModel& panel) {
        panel.SetNodeValue(5, 2, 100);
        panel.SetNodeValue(3, 10, kVaMax + 1);
        panel.SetNodeValue(kKeyX, 51, 0);
    });
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    const auto log = rig.Log();
    const auto judge = std::find(log.begin(), log.end(), "判定：3 个节点超出范围");
    ASSERT_LE(judge + 4, log.end());
    EXPECT_EQ(std::vector<std::string>(judge + 1, judge + 5),
              (std::vector<std::string>{"X 3 Y10 = 31001，范围 29000~31000",
                                        "X 4 Y51 = 0，范围 19000~21000",
                                        "X 5 Y 2 = 100，范围 29000~31000", "引脚自检"}));
}

TEST(EngineSelfTest, PinFaultMakesNgWithItsLines) {
    EngineRig rig(SelfTestFault(0x11, 2, 6, 0, false));
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    const auto log = rig.Log();
    ASSERT_EQ(log.size(), 4u + 1u + 8u);
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 5, log.end()),
        Concat({{"节点数据已显示", "判定：全部节点合格", "引脚自检", "通道对GND短路，位置在X 5"},
                kLimitLines,
                {"共花费时间：1.5 秒", "测试完成"}}));
    EXPECT_EQ(rig.station.engineFlags.pinFaultX.load(), 6);
    EXPECT_EQ(rig.station.engineFlags.pinFaultY.load(), 0);
    EXPECT_EQ(rig.LastStatus(), "NG");
    EXPECT_EQ(rig.station.counters.ngCount, 1);
}

// The board pushes a pin fault while the pages are read: the panel is failed before judging,
// and the controller's own "all normal" afterwards does not clear it.
TEST(EngineSelfTest, PushedFaultBeforeJudging) {
    EngineRig rig(SelfTestFault(0x12, 4, 1, 52, true));
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    const auto log = rig.Log();
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    const auto fault = at("通道之间短路，位置在X 0位置在Y51");
    ASSERT_LT(fault, static_cast<long>(log.size()));
    EXPECT_EQ(log[fault - 1], "通道之间短路，位置在X 0");
    EXPECT_LT(fault, at("节点数据已显示"));
    EXPECT_LT(at("引脚自检"), at("引脚正常"));
    EXPECT_TRUE(rig.station.engineFlags.panelFailed.load());
    EXPECT_EQ(rig.station.counters.ngCount, 1);
}

// "All normal" pushed while the pages are read answers no command of this test: when the
// controller's own result says the pin test went wrong, the panel is not passed.
TEST(EngineSelfTest, PushedPassBeforeAFailedPinTest) {
    SimOptions options = SelfTestFault(0xFE, 0, 0, 0, true);
    options.selfTest = SelfTestResult{0x00, 0, 0, 0};
    EngineRig rig(options);
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    const auto log = rig.Log();
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    EXPECT_LT(at("引脚正常"), at("节点数据已显示"));
    EXPECT_LT(at("引脚自检"), at("通道测试出错"));
    EXPECT_EQ(rig.LastStatus(), "NG");
    EXPECT_EQ(rig.station.counters.okCount, 0);
    rig.view.RunDelayed();
    EXPECT_EQ(rig.LastStatus(), "NG");
}

TEST(EngineSequence, PageShownOutOfStepIsCaughtUp) {
    SimOptions options;
    options.pageOffset = 2;
    EngineRig rig(options);
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Pass);
    const auto log = rig.Log();
    ASSERT_GE(log.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.begin() + 10),
              (std::vector<std::string>{"页错位：应为第 0 页，实为第 2 页", "向前翻一页",
                                        "页错位：应为第 0 页，实为第 1 页", "向前翻一页",
                                        kPagesLine, "节点数据已显示"}));
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           std::string_view prefix) {
    std::vector<std::string> found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.starts_with(prefix); });
    return found;
}

// Every attempt spent, the failure line last, "未测" instead of a verdict, nothing counted and
// no values left on the grid. Start is offered again only while the board is still there.
void ExpectUnmeasured(EngineRig& rig, std::string_view why, bool boardThere) {
    const auto log = rig.Log();
    const auto retries = LinesStartingWith(log, "第");
    ASSERT_EQ(retries.size(), 14u);
    EXPECT_EQ(retries.front(), "第 2次重新获取>>>>>>>>>");
    EXPECT_EQ(retries.back(), "第15次重新获取>>>>>>>>>");
    const auto reasons = LinesStartingWith(log, "中断于");
    ASSERT_EQ(reasons.size(), 15u) << "one line per attempt saying why it stopped";
    EXPECT_TRUE(reasons.back().ends_with(why)) << reasons.back();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], kFailureLine);
    EXPECT_EQ(log.back(), kUnmeasuredAdvice) << "what to do, after the system's own line";
    EXPECT_EQ(std::count(log.begin(), log.end(), "测试完成"), 0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.starts_with("判定："); }),
              0);
    for (const auto& [text, colour] : rig.view.statusCalls) {
        EXPECT_NE(text, "PASS");
        EXPECT_NE(text, "NG");
    }
    EXPECT_EQ(rig.LastStatus(), "未测");
    EXPECT_EQ(rig.view.statusCalls.back().second, kUnmeasuredColour);
    EXPECT_EQ(rig.station.counters.okCount, 0);
    EXPECT_EQ(rig.station.counters.ngCount, 0);
    EXPECT_EQ(rig.station.lastTest.outcome, TestOutcome::Unmeasured);
    EXPECT_EQ(rig.station.lastTest.attempts, kMaxTestAttempts);
    EXPECT_EQ(rig.view.refreshCountersCalls, 0);
    EXPECT_GE(rig.view.clearNodeValuesCalls, 1);
    for (const auto& column : rig.station.NodeMatrix) {
        EXPECT_TRUE(std::all_of(column.begin(), column.end(), [](uint16_t v) { return v == 0; }));
    }
    EXPECT_EQ(rig.view.StartEnabled(), boardThere);
    EXPECT_EQ(rig.station.controllerReady, boardThere);
    EXPECT_TRUE(rig.view.Queued(Station::kBackToWaitPeriod));
    // Going back to "WAIT" leaves the failure in view.
    rig.view.RunDelayed();
    EXPECT_EQ(rig.LastStatus(), "未测");
}

// The window's way: the test runs on the worker while the UI thread keeps taking posted calls;
// presses meanwhile are dropped, and the values, counters and summary come back at the end.
TEST(EngineWorker, ATestOnTheWorkerHandsItsResultBack) {
    EngineRig rig;
    rig.BringUp();
    rig.station.testsOnWorker = true;
    for (int test = 1; test <= 2; ++test) {
        std::optional<TestOutcome> ended;
        ASSERT_TRUE(rig.station.StartTest(TestKind::Production,
                                          [&](TestOutcome outcome) { ended = outcome; }));
        EXPECT_EQ(rig.LastStatus(), "测试中");
        EXPECT_FALSE(rig.station.StartTest(TestKind::Production)) << "a press during a test";
        EXPECT_EQ(rig.station.ConnectBoard(), BoardState::Ready) << "the test holds the board";
        EXPECT_EQ(rig.view.controllerReady, false);
        const auto deadline = steady_clock::now() + std::chrono::seconds(10);
        while (!ended && steady_clock::now() < deadline) {
            rig.view.RunPosted();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(*ended, TestOutcome::Pass);
        EXPECT_FALSE(rig.station.TestRunning());
        EXPECT_EQ(rig.station.counters.okCount, test);
        EXPECT_EQ(rig.station.lastTest.outcome, TestOutcome::Pass);
        EXPECT_EQ(rig.station.NodeMatrix[3][3], rig.PanelValue(3, 3));
        EXPECT_EQ(rig.LastStatus(), "PASS");
        EXPECT_TRUE(rig.view.StartEnabled());
        EXPECT_EQ(rig.view.testRunningCalls, (std::vector<bool>{true, false}));
        rig.view.testRunningCalls.clear();
    }
}

// The board drops off at page 5 and is back 200 ms later: the same test waits for it, brings
// the controller up again and passes.
TEST(EngineUnmeasured, AShortDropIsRiddenOut) {
    SimOptions options;
    options.unplugAtPage = 5;
    EngineRig rig(options);
    rig.BringUp();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Pass);
    const auto log = rig.Log();
    ASSERT_GE(log.size(), 12u);
    EXPECT_EQ(log[4], "读取节点数据 5/26 页");
    EXPECT_EQ(log[5], "第 2次重新获取>>>>>>>>>");
    EXPECT_EQ(log[6], "中断于读取第 5 页：测试板断开");
    EXPECT_EQ(std::count(log.begin(), log.end(), "测试板已重新连接"), 1);
    EXPECT_EQ(log.back(), "测试完成");
    EXPECT_EQ(rig.station.counters.okCount, 1);
    EXPECT_EQ(rig.station.lastTest.attempts, 2);
    EXPECT_TRUE(rig.station.controllerReady);
}

// The same drop, but the board stays away: the wait is bounded and the test ends unmeasured.
EngineRig& UnpluggedForGood(EngineRig& rig) {
    rig.backend->WithBoard([](SimBoard& board) {
        board.Faults().unplugAtPage = SimFaults::UnplugAtPage{5, -1};
    });
    return rig;
}

TEST(EngineUnmeasured, ADropThatDoesNotComeBack) {
    EngineRig rig;
    rig.BringUp();
    const auto start = steady_clock::now();
    EXPECT_EQ(UnpluggedForGood(rig).station.RunTest(), TestOutcome::Unmeasured);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(6));
    ExpectUnmeasured(rig, "测试板断开", false);
    const auto log = rig.Log();
    EXPECT_EQ(log[5], "第 2次重新获取>>>>>>>>>");
    EXPECT_EQ(std::count(log.begin(), log.end(), "测试板未重新连接"), 1) << "one bounded wait";
}

// A board plugged back in may push "all normal" before "WAIT" is due: the unmeasured state
// stays, since no PASS was shown that "WAIT" could follow.
TEST(EngineUnmeasured, PushedPassBeforeWaitIsDue) {
    EngineRig rig;
    rig.BringUp();
    ASSERT_EQ(UnpluggedForGood(rig).station.RunTest(), TestOutcome::Unmeasured);
    InputReport pushed{};
    pushed[0] = 1;
    pushed[1] = 0xFA;
    rig.backend->WithBoard([&](SimBoard& board) { pushed[3] = board.Controller().ReportIdOf(25); });
    pushed[4] = 0xFE;
    rig.station.selfTest.OnPushedMessage(pushed);
    ASSERT_TRUE(rig.station.engineFlags.selfTestPassed.load());
    rig.view.RunDelayed();
    EXPECT_EQ(rig.LastStatus(), "未测");
}

TEST(EngineUnmeasured, SilentBoardEndsWithinItsBounds) {
    EngineRig rig;
    rig.BringUp();
    rig.backend->WithBoard(
        [](SimBoard& board) { board.Faults().silentAfterReports = board.ReportCount() + 20; });
    const auto start = steady_clock::now();
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Unmeasured);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
    ExpectUnmeasured(rig, "无应答", true);
}

// An acquisition may be asked for before any bring-up: nothing may be written to object
// addresses that no table has given.
TEST(EngineUnmeasured, NoTestBeforeTheBringUp) {
    EngineRig rig;
    rig.station.OnShowWindow();
    rig.view.RunDelayed();
    ASSERT_TRUE(rig.station.link.connected);
    std::optional<AcquisitionEnd> end;
    rig.station.AcquireSample([&](const AcquisitionEnd& e) { end = e; });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->outcome, TestOutcome::Unmeasured);
    EXPECT_FALSE(end->sampleWritten);
    EXPECT_EQ(rig.Log().back(), kUnmeasuredAdvice);
    rig.backend->WithBoard([](SimBoard& board) { EXPECT_EQ(board.ReportCount(), 0u); });
}

TEST(EngineResult, BackToWaitAfterPassOnlyAndTheYield) {
    EngineRig rig;
    rig.BringUp();
    ASSERT_EQ(rig.station.RunTest(), TestOutcome::Pass);
    rig.view.RunDelayed();
    EXPECT_EQ(rig.view.statusCalls.back(), std::make_pair(std::string("WAIT"), kWaitColour));
    EXPECT_TRUE(rig.view.delayed.empty());

    // A "WAIT" due after one test never covers the verdict of the next.
    ASSERT_EQ(rig.station.RunTest(), TestOutcome::Pass);
    ASSERT_EQ(rig.station.RunTest(), TestOutcome::Pass);
    const size_t beforeWait = rig.view.statusCalls.size();
    rig.view.RunDelayed();
    EXPECT_EQ(rig.view.statusCalls.size(), beforeWait + 1) << "one WAIT, after the last test";

    rig.WithPanel([](PanelModel& panel) { panel.SetNodeValue(0, 0, 0); });
    ASSERT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    const size_t statusCalls = rig.view.statusCalls.size();
    rig.view.RunDelayed();
    EXPECT_EQ(rig.view.statusCalls.size(), statusCalls);
    EXPECT_EQ(rig.LastStatus(), "NG");

    const TestCounters& counters = rig.station.counters;
    EXPECT_EQ(CounterText(counters.okCount), "    3");
    EXPECT_EQ(CounterText(counters.ngCount), "    1");
    EXPECT_EQ(YieldText(counters.yieldPercent), " 75.00");
    const int refreshes = rig.view.refreshCountersCalls;
    rig.station.ResetStatistics();
    EXPECT_EQ(rig.view.refreshCountersCalls, refreshes + 1);
    EXPECT_EQ(CounterText(counters.okCount), "    0");
    EXPECT_EQ(CounterText(counters.ngCount), "    0");
    EXPECT_EQ(YieldText(counters.yieldPercent), "  0.00");
}

TEST(EngineResult, SampleAcquisition) {
    EngineRig rig;
    rig.BringUp();
    rig.station.configState.configValid = false;
    std::vector<AcquisitionEnd> ends;
    rig.station.AcquireSample([&](const AcquisitionEnd& end) { ends.push_back(end); });
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].outcome, TestOutcome::Pass);
    // A reference is not a production result: shown as a sample, counted nowhere. Start stays
    // off without a configuration in place.
    EXPECT_EQ(rig.LastStatus(), "样本");
    EXPECT_EQ(rig.station.counters.okCount + rig.station.counters.ngCount, 0);
    EXPECT_EQ(rig.view.refreshCountersCalls, 0);
    EXPECT_EQ(rig.view.StartEnabled(), false);
}

}  // namespace
