#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/TestConfig.h"
#include "controller/ControllerCommands.h"
#include "controller/SelfTest.h"
#include "engine/NodeMatrix.h"
#include "engine/ResultDisplay.h"

class Sleeper;
class StationView;
class StatusLog;

// How a test ended.
enum class TestOutcome {
    Pass,        // measured; pins normal and every node inside its limits
    Ng,          // measured; a node or a pin failed the panel
    Unmeasured,  // every attempt lost its board or its answers: no verdict, nothing counted
};

// What the last test came to, for its result record.
struct TestSummary {
    TestOutcome outcome = TestOutcome::Unmeasured;
    int attempts = 0;      // 1 for a test measured at its first attempt
    double seconds = 0.0;  // from the press to the verdict (or the failure line)
};

// A test that cannot be measured is tried again as a whole, up to this many attempts.
constexpr int kMaxTestAttempts = 15;
// A board that drops off during a test is waited for this long in all, per test.
constexpr std::chrono::milliseconds kRideOutBudget{3000};
// No test runs longer than this, all attempts and waits together.
constexpr std::chrono::milliseconds kTestWallTimeLimit{30000};

// The test's hold on the board, for riding out a short drop. Each may be empty (then the
// board is never waited for and no deadline is set).
struct TestLinkHooks {
    // True when the board has gone away (closed, or its reads fail), not merely silent.
    std::function<bool()> boardGone;
    // Reopens the board and brings the controller up again, within budget; true when the
    // controller is ready.
    std::function<bool(std::chrono::milliseconds budget)> reconnect;
    // Every board transaction fails at once from deadline on, so no step outlasts the test's
    // bound; time_point{} lifts it.
    std::function<void(std::chrono::steady_clock::time_point deadline)> setDeadline;
};

// What a test shows while it runs, called on the thread the test runs on; the station carries
// each call on to whatever shows it. Knows no window, control or timer.
class TestDisplay {
public:
    virtual ~TestDisplay() = default;
    // The status label's text and background.
    virtual void SetStatus(std::string_view text, Colour background) = 0;
    // The bench's node values are complete and are to be shown.
    virtual void ShowNodeValues() = 0;
    // The bench's counters changed.
    virtual void RefreshCounters() = 0;
};

// Everything one test reads and writes: references into the station's state, which must
// outlive the bench. UI thread only, apart from what the link's reader thread writes into
// flags (a pushed self-test message) and the response flags.
struct TestBench {
    TestDisplay& display;
    StatusLog& log;
    Sleeper& sleeper;
    ControllerCommands& commands;
    SelfTest& selfTest;
    SelfTestFlags& flags;
    DiagnosticData& diagnostic;
    std::atomic<bool>& dataReady;
    std::atomic<bool>& ackReady;
    // Without a finished bring-up the object addresses are unknown: nothing is written.
    const bool& controllerReady;
    bool& referenceModeActive;
    NodeValueMatrix& nodes;
    const TestConfig& config;
    const ConfigState& configState;
    const LimitMatrix& sampleLow;
    const LimitMatrix& sampleHigh;
    TestCounters& counters;
    // The high-resolution counter and its ticks per second; the elapsed time of a test runs
    // from testStartCount to the result.
    const std::function<int64_t()>& readCounter;
    double counterFrequency;
    int64_t& testStartCount;
    // Filled when the test ends.
    TestSummary& summary;
    // A reference sample's test: shown as "样本", counted nowhere.
    bool acquisition = false;
    TestLinkHooks linkHooks = {};
    // Runs once the test is over and before its verdict (or its failure line) is shown, with
    // the summary complete: the station keeps the test's record there, so nothing is
    // announced that is not recorded. False: the record was not kept, and a PASS is shown as
    // kUnrecordedText instead. May be empty.
    std::function<bool(const TestSummary& summary)> beforeVerdict = {};
    std::chrono::milliseconds wallTimeLimit = kTestWallTimeLimit;
};

// The trace lines of a test's steps, in the order they come.
inline constexpr const char* kCalibratedLine = "控制器已校准";
inline constexpr const char* kControllerIdleLine = "控制器已空闲";
inline constexpr const char* kShownLine = "节点数据已显示";
inline constexpr const char* kSampleNotJudgedLine = "样本采集：不判定节点";
inline constexpr const char* kSelfTestLine = "引脚自检";
// The one progress line of the page reads: "读取节点数据 7/26 页" once pages are read.
std::string PagesReadLine(int pages);

// Tests the panel on the board and returns when the test is over, on the thread that owns the
// board for the test (the bench's display takes care of reaching whatever shows it).
//
// Resets, calibrates, waits for the controller to go quiet, switches to reference data,
// reads every page into nodes (one progress line for them all), shows them, judges them, runs
// the pin self test, logs the limits when judging by limits (Criterion 0) and shows the
// result; then "测试完成" and a 20 ms pause. Each step leaves its line in the log. A
// reference sample's test judges no node and logs no limits: its values become the limits.
//
// The log is emptied once per test, not per attempt, so the lines of a failed attempt stay
// in view. An attempt stops at the first transaction that fails or wait that runs out of its
// bound, before anything stale is judged; "第NN次重新获取>>>>>>>>>" (NN the number of the
// attempt that starts, 2..15) announces the next one, followed by one line saying where and
// why the previous one stopped; it starts from a fresh reset of the engine's flags and
// buffers. When the board went away, the next attempt waits for it (kRideOutBudget in all
// per test) and brings the controller up again first. After the fifteenth failed attempt, or
// once wallTimeLimit has passed, the test ends with
// "测试失败，原因：USB连接异常或驱动通道严重短路": the status "未测" on orange, the counters
// untouched, selfTestPassed false (so nothing shows PASS or "WAIT" for it), no elapsed time.
TestOutcome RunTest(TestBench& bench);

// The reset before a test: empties the log, then ResetAttempt. (The station has shown
// "测试中" since the press.)
void ResetForTest(TestBench& bench);

// What every attempt starts from: pageBuffer zeroed, the self-test flags and faultText
// cleared, referenceModeActive false, dataReady and ackReady cleared.
void ResetAttempt(TestBench& bench);

// The verdict, the counters and the elapsed time after a measured test: "PASS" on green or
// "NG" on red, one count more, the counters refreshed, "共花费时间：… 秒" logged. A reference
// sample's test shows "样本" and counts nothing.
TestOutcome ShowResult(TestBench& bench);

// Reads the steady clock as a high-resolution counter, and its ticks per second.
int64_t SteadyCounterNow();
double SteadyCounterFrequency();
