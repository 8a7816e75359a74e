// The bring-up and then a whole test against any controller answers: both end within their
// bound, a test that is not measured counts nothing, and PASS only ever follows a passed
// self test with no failed node.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "controller/ControllerCommands.h"
#include "controller/SelfTest.h"
#include "engine/TestSequence.h"
#include "fuzz/FuzzSupport.h"
#include "support/FakeStationView.h"

namespace {

constexpr size_t kMaxReports = 96;

// Every node of the panel in the visible area, between wide limits.
TestConfig WholePanel() {
    TestConfig config;
    config.x_channel_valid = 32;
    config.y_channel_valid = 52;
    config.rawdata_va_min = 100;
    config.rawdata_va_max = 60000;
    config.display_area_x.fill(1);
    config.display_area_y.fill(1);
    config.test_va_area_x.fill(1);
    config.test_va_area_y.fill(1);
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TestConfig kConfig = WholePanel();
    if (size == 0) {
        return 0;
    }
    // The first byte: whether the answers run out or start again, and whether the test starts
    // from the bring-up or from a controller already up with the station's table (few answer
    // lists bring a controller up, and the test must meet any answers too).
    // Up to 15 attempts, each held to the ceiling the other targets give one sequence.
    AnswerPort port(SplitReports(std::span(data + 1, size - 1), kMaxReports), (data[0] & 1) != 0,
                    kMaxTestAttempts * AnswerPort::kCeiling);
    ObjectTable table;
    DiagnosticData diagnostic;
    StatusLog log;
    CountingSleeper sleeper{false};
    ControllerCommands commands(port, table, diagnostic, log, sleeper);
    SelfTestFlags flags;
    SelfTest selfTest(commands, flags, log);
    FakeStationView view;
    bool linkOk = false;
    bool controllerReady = false;
    if ((data[0] & 2) != 0) {
        BringUpStation station{linkOk, controllerReady, [] {}};
        const BringUpResult brought = BringUpController(table, commands, selfTest, station);
        Require((brought == BringUpResult::Ready) == controllerReady,
                "controllerReady differs from the bring-up's result");
        if (!controllerReady) {
            return 0;
        }
    } else {
        table = ParsedTable(StationTableImage());
        selfTest.UseTable(table);
        controllerReady = true;
    }

    std::atomic<bool> dataReady{false};
    std::atomic<bool> ackReady{false};
    bool referenceModeActive = false;
    NodeValueMatrix nodes{};
    ConfigState configState;
    configState.configValid = true;
    const LimitMatrix sampleLow{};
    const LimitMatrix sampleHigh{};
    TestCounters counters;
    int64_t now = 0;
    const std::function<int64_t()> readCounter = [&now] { return now += 1000; };
    int64_t testStartCount = 0;
    TestSummary summary;
    TestBench bench{.display = view,
                    .log = log,
                    .sleeper = sleeper,
                    .commands = commands,
                    .selfTest = selfTest,
                    .flags = flags,
                    .diagnostic = diagnostic,
                    .dataReady = dataReady,
                    .ackReady = ackReady,
                    .controllerReady = controllerReady,
                    .referenceModeActive = referenceModeActive,
                    .nodes = nodes,
                    .config = kConfig,
                    .configState = configState,
                    .sampleLow = sampleLow,
                    .sampleHigh = sampleHigh,
                    .counters = counters,
                    .readCounter = readCounter,
                    .counterFrequency = 1e6,
                    .testStartCount = testStartCount,
                    .summary = summary};
    const TestOutcome outcome = RunTest(bench);
    const int32_t counted = counters.okCount + counters.ngCount;
    Require(outcome == summary.outcome, "the summary differs from the outcome");
    Require(counted == (outcome == TestOutcome::Unmeasured ? 0 : 1),
            "the counters do not match the outcome");
    Require(outcome != TestOutcome::Pass || (flags.selfTestPassed && !flags.panelFailed),
            "PASS without a passed self test or with a failed node");
    return 0;
}
