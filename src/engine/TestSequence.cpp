#include "engine/TestSequence.h"

#include <chrono>

#include "base/Format.h"
#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "engine/Judging.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kNoMessage = 0xFF;
// Exactly this status, not merely bit 4: the controller is still calibrating.
constexpr uint8_t kCalibrating = 0x10;
constexpr int kEndPauseMs = 20;
// Enough to find a bad region on the panel without burying the rest of the log.
constexpr size_t kLoggedFailingNodes = 5;

void Log(TestBench& bench, const std::string& line) {
    bench.log.AppendLog(line, 0, 1);
}

JudgingLimits LimitsOf(const TestBench& bench) {
    return {bench.config, bench.configState.Criterion, bench.sampleLow, bench.sampleHigh};
}

// Steps 5 to 15 of a test. Empty when the attempt measured the panel; otherwise the step at
// which it stopped: nothing after that point may work on what the board last said.
std::string RunAttempt(TestBench& bench) {
    ControllerCommands& commands = bench.commands;
    // Until the bring-up has parsed the object table every object address reads as 0, and a
    // command would land in the controller's information header.
    if (!bench.controllerReady || commands.Table().pageCount != DiagnosticData::kPages) {
        return "控制器未就绪";
    }
    if (!commands.CalibrateController()) {
        return "校准";
    }
    Log(bench, kCalibratedLine);
    if (!commands.DrainToCommandMessage()) {
        return "读取消息";
    }
    // A drain that ended on "no message pending" has no status to look at.
    if (commands.LastMessageId() != kNoMessage && commands.LastMessageStatus() == kCalibrating) {
        if (!commands.WaitMessagesQuiet()) {
            return "等待空闲";
        }
        Log(bench, kControllerIdleLine);
    }
    if (!commands.EnterReferenceMode()) {
        return "切换参考数据";
    }
    bench.referenceModeActive = true;
    for (int page = 0; page < DiagnosticData::kPages; ++page) {
        if (!commands.ReadDiagnosticPage(page)) {
            return "读取第 " + FormatDecimal(page) + " 页";
        }
        bench.log.AppendProgress(PagesReadLine(page + 1));
    }
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            bench.nodes[x][y] = bench.diagnostic.rawNodes[x * kMatrixYChannels + y];
        }
    }
    bench.display.ShowNodeValues();
    Log(bench, kShownLine);
    // A sample's values are what later panels are judged against: nothing judges them.
    if (bench.acquisition) {
        Log(bench, kSampleNotJudgedLine);
    } else {
        JudgeNodes(LimitsOf(bench), bench.nodes, bench.flags.panelFailed);
        const std::vector<FailingNode> failing = FindFailingNodes(LimitsOf(bench), bench.nodes);
        Log(bench, JudgedLine(failing.size()));
        for (const std::string& line : FailingNodeReport(failing, kLoggedFailingNodes)) {
            Log(bench, line);
        }
    }
    Log(bench, kSelfTestLine);
    if (!bench.selfTest.RunSelfTest()) {
        return "引脚自检";
    }
    if (bench.configState.Criterion == 0 && !bench.acquisition) {
        ReportLimits(bench.config, bench.log);
    }
    return {};
}

double SecondsSinceStart(const TestBench& bench) {
    return static_cast<double>(bench.readCounter() - bench.testStartCount) / bench.counterFrequency;
}

void FinishTest(TestBench& bench) {
    bench.sleeper.SleepMs(kEndPauseMs);
}

bool BoardGone(const TestBench& bench) {
    return bench.linkHooks.boardGone && bench.linkHooks.boardGone();
}

void SetDeadline(TestBench& bench, Clock::time_point deadline) {
    if (bench.linkHooks.setDeadline) {
        bench.linkHooks.setDeadline(deadline);
    }
}

// Waits for a board that went away, within what is left of the test's ride-out budget.
void RideOutDrop(TestBench& bench, std::chrono::milliseconds& budgetLeft,
                 Clock::time_point testDeadline) {
    if (!bench.linkHooks.reconnect || budgetLeft <= std::chrono::milliseconds::zero()) {
        return;
    }
    const auto start = Clock::now();
    const auto budget = std::min(
        budgetLeft, std::chrono::duration_cast<std::chrono::milliseconds>(testDeadline - start));
    if (budget <= std::chrono::milliseconds::zero()) {
        return;
    }
    const bool back = bench.linkHooks.reconnect(budget);
    // A board that did not come back within its wait is not waited for again in this test.
    budgetLeft = back ? budgetLeft - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - start)
                      : std::chrono::milliseconds::zero();
    Log(bench, back ? "测试板已重新连接" : "测试板未重新连接");
}

TestOutcome EndUnmeasured(TestBench& bench) {
    bench.flags.selfTestPassed = false;
    bench.summary.seconds = SecondsSinceStart(bench);
    bench.summary.outcome = TestOutcome::Unmeasured;
    if (bench.beforeVerdict) {
        bench.beforeVerdict(bench.summary);
    }
    bench.display.SetStatus(kUnmeasuredText, kUnmeasuredColour);
    Log(bench, "测试失败，原因：USB连接异常或驱动通道严重短路");
    Log(bench, kUnmeasuredAdvice);
    FinishTest(bench);
    return TestOutcome::Unmeasured;
}

}  // namespace

void ResetAttempt(TestBench& bench) {
    bench.diagnostic.pageBuffer.fill(0);
    bench.flags.Reset();
    bench.referenceModeActive = false;
    bench.dataReady = false;
    bench.ackReady = false;
}

void ResetForTest(TestBench& bench) {
    bench.log.Clear();
    ResetAttempt(bench);
}

TestOutcome ShowResult(TestBench& bench) {
    const bool pass = IsPass(bench.flags.selfTestPassed, bench.flags.panelFailed);
    // Read once, so the record's cycle time is the one the log shows.
    bench.summary.seconds = SecondsSinceStart(bench);
    bench.summary.outcome = pass ? TestOutcome::Pass : TestOutcome::Ng;
    const bool recorded = !bench.beforeVerdict || bench.beforeVerdict(bench.summary);
    if (bench.acquisition) {
        bench.display.SetStatus(kSampleText, kSampleColour);
    } else {
        // A PASS that no record holds is not shown as one.
        const char* shown = !pass ? "NG" : recorded ? "PASS" : kUnrecordedText;
        bench.display.SetStatus(shown, pass && recorded ? kPassColour : kNgColour);
        CountVerdict(bench.counters, pass);
        bench.display.RefreshCounters();
    }
    Log(bench, ElapsedTimeLine(bench.summary.seconds));
    return pass ? TestOutcome::Pass : TestOutcome::Ng;
}

TestOutcome RunTest(TestBench& bench) {
    bench.testStartCount = bench.readCounter();
    const auto deadline = Clock::now() + bench.wallTimeLimit;
    SetDeadline(bench, deadline);
    ResetForTest(bench);
    bench.summary = {};
    std::chrono::milliseconds rideOutLeft = kRideOutBudget;
    for (int attempt = 1;; ++attempt) {
        bench.summary.attempts = attempt;
        const std::string stoppedAt = RunAttempt(bench);
        if (stoppedAt.empty()) {
            break;
        }
        const bool gone = BoardGone(bench);
        const bool timeUp = Clock::now() >= deadline;
        const std::string why = "中断于" + stoppedAt + "：" +
                                (timeUp ? "测试超时"
                                 : gone ? "测试板断开"
                                        : "无应答");
        if (attempt == kMaxTestAttempts || timeUp) {
            Log(bench, why);
            SetDeadline(bench, {});
            return EndUnmeasured(bench);
        }
        Log(bench, "第" + Right(FormatPadded(attempt + 1, 10), 2) + "次重新获取>>>>>>>>>");
        Log(bench, why);
        if (gone) {
            RideOutDrop(bench, rideOutLeft, deadline);
        }
        ResetAttempt(bench);
    }
    SetDeadline(bench, {});
    const TestOutcome outcome = ShowResult(bench);
    bench.summary.outcome = outcome;
    Log(bench, "测试完成");
    FinishTest(bench);
    return outcome;
}

std::string PagesReadLine(int pages) {
    return "读取节点数据 " + FormatDecimal(pages) + "/" + FormatDecimal(DiagnosticData::kPages) +
           " 页";
}

int64_t SteadyCounterNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

double SteadyCounterFrequency() {
    using Period = std::chrono::steady_clock::period;
    return static_cast<double>(Period::den) / Period::num;
}
