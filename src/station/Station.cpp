/*
 * Holds the station's shared state and runs its operations on the UI thread. Device events from
 * the backend's thread are posted to OnDeviceChange and guarded by the shared alive_ flag. A test
 * starts in StartTest, which checks what blocks it and copies the configuration, limits and
 * counters into a TestJob. RunJob then runs that job inline or on worker_. FinishJob always runs
 * on the UI thread: it copies the results back, saves the counters, schedules "WAIT", searches for
 * the board again and runs the caller's done. TestWorkerDisplay passes what the engine shows
 * through a dispatch function, so the view and the station's fields are touched only where
 * dispatch runs its calls.
 */
#include "station/Station.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/FineTimer.h"
#include "base/Format.h"
#include "base/IniProfile.h"
#include "base/OwnerOnly.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/AdditionalParams.h"
#include "config/ConfigAcceptance.h"
#include "engine/ResultDisplay.h"
#include "link/BoardName.h"
#include "records/PostgresRecordStore.h"
#include "records/TestReason.h"
#include "samples/SampleClock.h"
#include "station/StationSettings.h"
#include "station/StationView.h"

namespace {

// What the test shows, as the test worker hands it over: every call goes to the view through
// dispatch (posted to the UI thread, or made at once when the test runs there), with what the
// test shows copied out of its job at the moment it shows it.
class TestWorkerDisplay : public TestDisplay {
public:
    using Dispatch = std::function<void(std::function<void()>)>;

    // job is held by reference, so the job must outlive the display. In both callers the display
    // is a local in a scope where the job is kept alive: *job inline, or the shared_ptr captured
    // by the worker lambda.
    TestWorkerDisplay(Station& station, const Station::TestJob& job, Dispatch dispatch)
        : station_(station), job_(job), dispatch_(std::move(dispatch)) {}

    void SetStatus(std::string_view text, Colour background) override {
        // The text is copied into a std::string because the caller's string_view need not outlive
        // a call that dispatch posts for later.
        dispatch_([view = &station_.view, text = std::string(text), background] {
            view->SetStatus(text, background);
        });
    }
    void ShowNodeValues() override;
    void RefreshCounters() override;

private:
    Station& station_;
    const Station::TestJob& job_;
    Dispatch dispatch_;
};

// Only 'A' to 'Z' are folded. Every other byte, including each byte of a UTF-8 sequence, must
// match exactly.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The sizes are compared first, so std::equal never reads past the end of b. For example, "ABC"
// and "abc" are equal, while "abc" and "abcd" fail on size alone.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// Members are initialised in declaration order. tempSampleFolder therefore reads the member
// this->workingFolder, because the parameter has already been moved from. boardSession is given a
// query for testRunning_ and BoardChanged as its change callback. judging is given references to
// the configuration and sample state, plus callbacks for NoteChange, restore events and
// UpdateStart.
Station::Station(StationView& view, HidBackend& backend, Sleeper& sleeper,
                 std::string workingFolder, StatusLog::Clock clock)
    : view(view),
      backend(backend),
      sleeper(sleeper),
      workingFolder(std::move(workingFolder)),
      tempSampleFolder(Utf8FromPath(PathFromUtf8(this->workingFolder) / "TemporarySamples")),
      log(std::move(clock)),
      link(backend, log),
      board(link, log, sleeper),
      boardSession(
          {link, log, objectTable, controller, selfTest, linkOk, controllerReady,
           referenceModeActive, boardSource},
          view, [this] { return testRunning_; }, [this] { BoardChanged(); }),
      roles(DefaultAnchorFolder()),
      judging({testConfig, configState, liveConfigComplete, SampleRawDataLow, SampleRawDataHigh,
               sampleLimitsInUse, sampleInUse, sampleStandard, sampleRecord},
              {log, view, roles, this->workingFolder, stationFingerprint_, persistState,
               trainingBoard, [this](const std::string& change) { NoteChange(change); },
               [this](const std::string& event) {
                   // A restore at start-up, not a change: the audit tells the two apart.
                   if (recorder) {
                       // recorder is checked when the event arrives, not at construction. A
                       // restore that happens before OpenRecords creates a recorder goes
                       // unrecorded.
                       recorder->Submit(BuildAuditRecord(recorder->options().station,
                                                         RoleName(roles.CurrentRole()), event));
                   }
               },
               [this] { UpdateStart(); }}) {
    // Role events go through Audit, so they reach both the recorder and, with roles on, the log.
    roles.SetAudit([this](std::string_view event, Role role) { Audit(event, role); });
    // Pushed reports from the link's threads go to selfTest. The destructor clears this handler
    // again.
    link.SetPushedMessageHandler(
        [this](const HidReport& report) { selfTest.OnPushedMessage(report); });
}

// A test's own copies of what it reads and writes, handed to the worker at the start and
// back to the station at the end.
struct Station::TestJob {
    // kind decides three things: which checks StartTest applies, whether the bench acquires, and
    // whether FinishJob counts, saves counters or draws a failure picture.
    TestKind kind = TestKind::Production;
    TestConfig config;
    ConfigState configState;
    LimitMatrix sampleLow{};
    LimitMatrix sampleHigh{};
    // Written by the engine while it runs. TestWorkerDisplay copies it out at each ShowNodeValues,
    // and FinishJob copies it into NodeMatrix only for a measured test.
    NodeValueMatrix nodes{};
    // Starts as a copy of Station::counters. FinishJob copies it back whatever the outcome.
    TestCounters counters;
    TestSummary summary;
    int64_t startCount = 0;
    TestOutcome outcome = TestOutcome::Unmeasured;
    // The test's record, kept before its verdict was shown; recorded: it was.
    TestRecord record;
    // Set only in beforeVerdict, which exists only with a recorder. Without one, FinishJob
    // rebuilds any record it needs from the station's state.
    bool recorded = false;
    // The store or its spool took the record.
    bool stored = false;
    // Who the test is for (Station::account when it started).
    std::string account;
    // The pin self test passed: only such a panel may become a sample.
    bool pinsPassed = false;
    // The caller's completion. FinishJob runs it on the UI thread with the outcome, after the
    // station's state has been updated.
    std::function<void(TestOutcome)> done;
};

// The nodes are copied at the moment of the call, so later writes by the worker cannot race with
// the UI thread's read. On the UI thread, NodeMatrix is replaced before the view redraws from it.
void TestWorkerDisplay::ShowNodeValues() {
    dispatch_([station = &station_, nodes = job_.nodes] {
        station->NodeMatrix = nodes;
        station->view.ShowNodeValues();
    });
}

// Copied out of the job for the same reason as the nodes. The station's counters follow the test
// live, then are overwritten once more by FinishJob.
void TestWorkerDisplay::RefreshCounters() {
    dispatch_([station = &station_, counters = job_.counters] {
        station->counters = counters;
        station->view.RefreshCounters();
    });
}

// alive_ is cleared first, so posted display calls, device events and the worker's posted
// FinishJob are all dropped. stopping_ makes a reconnect give up. Cancelling the link's
// transactions releases a worker blocked on the board before the join waits for it.
Station::~Station() {
    *alive_ = false;
    stopping_ = true;
    link.CancelTransactions();
    if (worker_.joinable()) {
        worker_.join();
    }
    // selfTest is destroyed before the link's threads stop.
    link.SetPushedMessageHandler({});
}

// Repeated calls return at once, so the backend gets a single listener.
void Station::StartWatching() {
    if (watching_) {
        return;
    }
    watching_ = true;
    UpdateStart();
    view.ShowControllerReady(false);
    link.StartLink();
    // The listener runs on the backend's thread: it only hands the event to the UI thread.
    backend.WatchDevices([station = this, window = &view, alive = alive_](DeviceEvent event,
                                                                          const std::string& path) {
        // The listener keeps its own shared_ptr to the flag, so it can read the flag after the
        // station is gone. Checking here avoids posting for a dead station.
        if (!*alive) {
            return;
        }
        window->PostToUi([station, alive, event, path] {
            // Checked again on the UI thread, because the station may be destroyed between the
            // post and the call.
            if (*alive) {
                station->OnDeviceChange(event, path);
            }
        });
    });
}

// Only the first showing starts watching and searching. Later showings return early.
void Station::OnShowWindow() {
    if (searchesForBoard_) {
        return;
    }
    searchesForBoard_ = true;
    StartWatching();
    boardSession.Search();
}

// While a test runs, the board is not touched and only its current state is reported.
BoardState Station::ConnectBoard() {
    // The test owns the board.
    if (testRunning_) {
        return boardSession.State();
    }
    // The controller is brought up only if the open succeeded and it is not already ready. A ready
    // board is only opened, then reported.
    if (boardSession.Open() && !controllerReady) {
        boardSession.BringUp();
    }
    BoardChanged();
    return boardSession.State();
}

void Station::BoardChanged() {
    UpdateStart();
    view.ShowControllerReady(controllerReady);
    // A watcher may unwatch itself.
    const auto watchers = boardWatchers_;
    for (const auto& [watch, watcher] : watchers) {
        watcher();
    }
}

// Numbers start at 1 and only grow, so an earlier number never names a later watcher.
int Station::WatchBoard(std::function<void()> watcher) {
    boardWatchers_.emplace_back(++lastWatch_, std::move(watcher));
    return lastWatch_;
}

void Station::UnwatchBoard(int watch) {
    // A number that is not registered removes nothing.
    std::erase_if(boardWatchers_, [watch](const auto& entry) { return entry.first == watch; });
}

// test is the count when the WAIT was scheduled. For example, test 5 schedules WAIT, then test 6
// starts within kBackToWaitPeriod: testsStarted_ is now 6, so the stale call for 5 changes
// nothing.
void Station::BackToWait(uint64_t test) {
    // The flags alone are not enough: a pushed "all normal" after a failed test sets them.
    if (test == testsStarted_ && !testRunning_ && lastTestPassed_ &&
        IsPass(engineFlags.selfTestPassed, engineFlags.panelFailed)) {
        view.SetStatus("WAIT", kWaitColour);
    }
}

// While a test runs, done is kept in waitingAcquisition_ (replacing any earlier one), and
// FinishJob starts the acquisition when that test ends.
void Station::AcquireSample(std::function<void(const AcquisitionEnd&)> done) {
    if (testRunning_) {
        waitingAcquisition_ = std::move(done);
        return;
    }
    // Without channels, done is ended with a default AcquisitionEnd: Unmeasured, nothing written.
    if (!HasTestConfiguration()) {
        view.ShowMessage("请先导入测试配置，再获取样本", "提示", MessageButtons::Ok,
                         MessageIcon::Exclamation);
        if (done) {
            done({});
        }
        return;
    }
    // Held apart from the test's end, so a test that does not start (a record that storage
    // has not taken yet) still ends the acquisition.
    auto end = std::make_shared<std::function<void(const AcquisitionEnd&)>>(std::move(done));
    const bool started = StartTest(TestKind::Acquisition, [this, end](TestOutcome outcome) {
        // This runs inside FinishJob after lastTestPinsPassed_ has been set from this test's job.
        const bool written = FinishAcquisition(outcome, lastTestPinsPassed_);
        if (*end) {
            (*end)({outcome, written});
        }
    });
    // A refused StartTest never runs the completion, so the acquisition ends here with defaults.
    // When the test ran inline, the completion has already run and started is true.
    if (!started && *end) {
        (*end)({});
    }
}

// There are three cases. Unmeasured returns false silently. Measured with a pin fault shows a
// message, logs a line and returns false. Measured with passing pins writes the sample and returns
// whether the write succeeded.
bool Station::FinishAcquisition(TestOutcome outcome, bool pinsPassed) {
    // After an unmeasured test NodeMatrix holds no panel, and a panel with a pin fault is no
    // reference: a sample of either would judge every later panel wrongly.
    if (outcome != TestOutcome::Unmeasured && !pinsPassed) {
        view.ShowMessage("该面板引脚自检未通过，不能作为样本", "提示", MessageButtons::Ok,
                         MessageIcon::Exclamation);
        log.AppendLog("样本未保存：引脚自检未通过", 0, 1);
    } else if (outcome != TestOutcome::Unmeasured) {
        const SampleFileResult result = WriteCurrentSample(tempSampleFolder);
        if (!result.ok) {
            view.ShowMessage(result.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
        }
        return result.ok;
    }
    return false;
}

SampleFileResult Station::WriteCurrentSample(const std::string& folder) {
    // Both the working folder, where the template lives, and the target folder are passed. The
    // name clock is given the target folder so a fresh name skips files already there.
    const SampleFolders folders{PathFromUtf8(workingFolder), PathFromUtf8(folder)};
    return WriteSampleFile(folders, testConfig, NodeMatrix, SampleSource::CurrentData, sampleRecord,
                           FreshSampleClock(folders.tempSampleFolder, sampleClock));
}

bool Station::HasTestConfiguration() const {
    return HasTestChannels(testConfig);
}

TestOutcome Station::RunTest() {
    // RunTest forces an inline run, then restores the caller's setting. Inline, FinishJob has
    // already set lastTest before StartTest returns. A refused test reports Unmeasured, not an
    // older test's outcome.
    const bool onWorker = testsOnWorker;
    testsOnWorker = false;
    const bool started = StartTest(TestKind::Production);
    testsOnWorker = onWorker;
    return started ? lastTest.outcome : TestOutcome::Unmeasured;
}

// Checks run in order: a running test, sample limits, approval, unsaved records, then
// StartBlockedReason. An acquisition skips all but the running test and the unsaved-record wait.
bool Station::StartTest(TestKind kind, std::function<void(TestOutcome)> done) {
    if (testRunning_) {
        return false;
    }
    // Matrices never derived from a sample would fail every good panel (limits 0~0).
    if (kind == TestKind::Production && configState.Criterion != 0 && !sampleLimitsInUse) {
        log.AppendLog(kNoSampleInUseText, 0, 1);
        UpdateStart();
        return false;
    }
    // ApprovedForTest fills why with the refusal, which is both audited and logged.
    if (std::string why; kind == TestKind::Production && !judging.ApprovedForTest(why)) {
        Audit("拒绝测试：" + why, roles.CurrentRole());
        log.AppendLog(why, 0, 1);
        return false;
    }
    // A record that only memory holds would be lost with the next crash: the line stops
    // until storage takes it.
    if (recorder && recorder->UnsavedCount() > 0 &&
        !recorder->WaitStored(Recorder::kQueuedRecordWait)) {
        log.AppendLog(UnsavedRecordsText(recorder->UnsavedCount()) + "，不能开始测试", 0, 1);
        UpdateStart();
        return false;
    }
    // The space bar, a scan and the command line meet the rule Start's button shows.
    if (const std::string why = StartBlockedReason();
        kind == TestKind::Production && !why.empty()) {
        log.AppendLog("不能开始测试：" + why, 0, 1);
        UpdateStart();
        return false;
    }
    // testRunning_ is set before anything is shown, so handlers reached from here see the test as
    // running. BoardChanged and ConnectBoard then leave the board alone.
    testRunning_ = true;
    removedDuringTest_ = false;
    panelPicture_.reset();
    // Shared by the worker lambda and the posted FinishJob call, so the job lives until the later
    // of them ends.
    auto job = std::make_shared<TestJob>();
    job->kind = kind;
    job->config = testConfig;
    job->configState = configState;
    job->sampleLow = SampleRawDataLow;
    job->sampleHigh = SampleRawDataHigh;
    job->counters = counters;
    job->done = std::move(done);
    job->account = account;
    // Emptied so the grid stays blank until the engine first shows values.
    NodeMatrix = {};
    // An acquisition's nodes are marked as a sample's, so nothing colours them as out of limits.
    nodesOfSample = kind == TestKind::Acquisition;
    view.ClearNodeValues();
    view.SetStatus(kTestingText, kTestingColour);
    // Bumping the count invalidates any WAIT still pending from the previous test.
    ++testsStarted_;
    // The programming window would talk to the controller the test holds.
    view.ShowControllerReady(false);
    UpdateStart();
    view.ShowTestRunning(true);
    if (!testsOnWorker) {
        // An immediate dispatch: display calls write the station's fields on this thread while the
        // test runs.
        TestWorkerDisplay display(*this, *job, [](std::function<void()> call) { call(); });
        RunJob(*job, display);
        FinishJob(job);
        return true;
    }
    // A joinable std::thread must not be assigned over, or std::terminate is called, so any
    // earlier worker is joined first.
    if (worker_.joinable()) {
        worker_.join();
    }
    worker_ = std::thread([this, job] {
        TestWorkerDisplay display(*this, *job, [this](std::function<void()> call) {
            // Each display call is posted to the UI thread and dropped if the station has gone by
            // the time it runs.
            view.PostToUi([alive = alive_, call = std::move(call)] {
                if (*alive) {
                    call();
                }
            });
        });
        RunJob(*job, display);
        // FinishJob touches UI-thread state, so it is posted rather than called on the worker.
        view.PostToUi([this, alive = alive_, job] {
            if (*alive) {
                FinishJob(job);
            }
        });
    });
    return true;
}

void Station::RunJob(TestJob& job, TestDisplay& display) {
    // The fine timer scope is held for the whole test.
    const FineTimerScope fineTimer;
    // Job fields give the test its own configuration, limits, counters, nodes and summary. The
    // controller, flags and link are the station's own, which the worker owns while the test runs.
    TestBench bench{display,
                    log,
                    sleeper,
                    controller,
                    selfTest,
                    engineFlags,
                    diagnostic,
                    link.dataReady,
                    link.ackReady,
                    controllerReady,
                    referenceModeActive,
                    job.nodes,
                    job.config,
                    job.configState,
                    job.sampleLow,
                    job.sampleHigh,
                    job.counters,
                    readCounter,
                    counterFrequency,
                    job.startCount,
                    job.summary};
    bench.acquisition = job.kind == TestKind::Acquisition;
    // Asks the link whether the board has gone, wherever the bench checks this.
    bench.linkHooks.boardGone = [this] { return link.BoardLost(); };
    // A test that began without a ready controller (an early acquisition) has nothing to
    // ride out: it fails as it always did.
    if (controllerReady) {
        // stopping_ is passed so a reconnect in progress ends as soon as the destructor starts.
        bench.linkHooks.reconnect = [this](std::chrono::milliseconds budget) {
            return boardSession.Reconnect(budget, stopping_);
        };
    }
    bench.linkHooks.setDeadline = [this](std::chrono::steady_clock::time_point deadline) {
        link.SetTransactionDeadline(deadline);
    };
    if (recorder) {
        // beforeVerdict runs on the test's thread before the verdict is shown. Its return value is
        // whether storage took the record. An unmeasured test is recorded with an all-zero node
        // matrix rather than partial values.
        bench.beforeVerdict = [this, &job](const TestSummary& summary) {
            const NodeValueMatrix none{};
            job.record =
                RecordOfTest(summary, summary.outcome == TestOutcome::Unmeasured ? none : job.nodes,
                             job.kind == TestKind::Acquisition);
            job.record.osUser = job.account;
            job.recorded = true;
            // The outcome of Commit is kept in job.stored, and FinishJob copies it to
            // lastRecordStored_.
            job.stored = recorder->Commit(job.record);
            if (!job.stored) {
                log.AppendLog(UnsavedRecordsText(recorder->UnsavedCount()), 0, 1);
            }
            return job.stored;
        };
    }
    // The leading :: calls the engine's free function, not Station::RunTest.
    job.outcome = ::RunTest(bench);
    job.summary.outcome = job.outcome;
    // Read after the test, from the flags the pin self test wrote during it.
    job.pinsPassed = engineFlags.selfTestPassed;
}

void Station::FinishJob(const std::shared_ptr<TestJob>& job) {
    // If a worker exists and this is not it, it is joined. It posted this call as its last act, so
    // the join returns promptly.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
    // Cleared before done and the waiting acquisition below, so either may start another test.
    testRunning_ = false;
    // The WAIT is tied to this test's number, and BackToWait also needs lastTestPassed_, so only a
    // production PASS goes back to WAIT.
    view.PostToUiAfter(kBackToWaitPeriod, [this, alive = alive_, test = testsStarted_] {
        if (*alive) {
            BackToWait(test);
        }
    });
    lastTest = job->summary;
    lastTestPinsPassed_ = job->pinsPassed;
    lastRecord_ = job->recorded ? std::optional(job->record) : std::nullopt;
    lastRecordStored_ = job->stored;
    counters = job->counters;
    lastTestPassed_ = job->outcome == TestOutcome::Pass && job->kind == TestKind::Production;
    // Counters are saved only for measured production tests. Acquisitions and unmeasured panels
    // leave the file alone.
    if (persistState && job->kind == TestKind::Production &&
        job->outcome != TestOutcome::Unmeasured) {
        SaveCounters(PathFromUtf8(ParamsFile()), counters);
    }
    if (job->outcome == TestOutcome::Unmeasured) {
        NodeMatrix = {};
        view.ClearNodeValues();
    } else {
        NodeMatrix = job->nodes;
    }
    // The board went while the test held it and did not come back: what a removal does.
    if (removedDuringTest_ && link.BoardLost()) {
        ForgetBoard();
    }
    // The search resumes if the test left the board disconnected or not ready.
    if (searchesForBoard_ && (!link.connected || !controllerReady)) {
        boardSession.Search();
    }
    UpdateStart();
    view.ShowControllerReady(controllerReady);
    const bool ngPanel = job->kind == TestKind::Production && job->outcome == TestOutcome::Ng;
    if (ngPanel) {
        // With no job record, the record is rebuilt from lastTest and NodeMatrix, which were set
        // above from this job.
        panelPicture_ = FailureMapOfRecord(
            job->recorded ? job->record : RecordOfLastTest(job->kind == TestKind::Acquisition));
    }
    view.ShowTestRunning(false);
    if (job->done) {
        job->done(job->outcome);
    }
    if (waitingAcquisition_ && !testRunning_) {
        // std::exchange empties the slot before the call, so the acquisition runs once.
        AcquireSample(std::exchange(waitingAcquisition_, {}));
    }
}

// With records, a new shift starts under the current role's name. The audit and the saved counters
// follow the zeroed counters.
void Station::ResetStatistics() {
    ::ResetStatistics(counters);
    view.RefreshCounters();
    if (recorder) {
        recorder->StartNewShift(std::string(RoleName(roles.CurrentRole())));
    }
    Audit("统计清零", roles.CurrentRole());
    if (persistState) {
        SaveCounters(PathFromUtf8(ParamsFile()), counters);
    }
}

// A removed anchor refuses the action even when the role would allow it. The refusal is audited,
// and a single message box is shown for either refusal.
bool Station::Permit(EngineerAction action) {
    RoleDecision decision = roles.Allow(action);
    if (judging.AnchorRemoved()) {
        Audit("拒绝：" + std::string(ActionName(action)) + "（" + kAnchorRemovedText + "）",
              roles.CurrentRole());
        decision = {false, std::string(kAnchorRemovedText) + "，" +
                               std::string(ActionName(action)) + "已禁用，请联系管理员"};
    }
    if (!decision.allowed) {
        view.ShowMessage(decision.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
    }
    return decision.allowed;
}

void Station::NoteChange(const std::string& change) {
    Audit(change, roles.CurrentRole());
}

void Station::OpenRecords() {
    // The station name falls back to the default when the file has no name or an empty one.
    const std::filesystem::path params = PathFromUtf8(ParamsFile());
    std::string name = ReadProfileString(params, "Records", "StationName", "");
    if (name.empty()) {
        name = DefaultStationName();
    }
    const std::string url = ReadProfileString(params, "Records", "RecordsUrl", "");
    // A password in the file is the station's key to the line's records: the file is the
    // owner's alone.
    if (UrlHasPassword(url)) {
        // Only a URL with a password leads to restricting the file. If that fails, it is logged
        // and the records still open.
        if (const std::string why = KeepOwnerOnly(params); !why.empty()) {
            log.AppendLog("无法设置参数文件权限 " + ParamsFile() + "：" + why, 0, 1);
        }
    }
    // Demonstration and training are no production: their tests stay out of the line's
    // records.
    StartRecorder(IsSimulatedBoard(boardSource) ? TrainingRecorderOptions(workingFolder, name)
                                                : DefaultRecorderOptions(workingFolder, name, url),
                  [this](const std::string& line) { log.AppendLog(line, 1, 1); });
}

void Station::StartRecorder(RecorderOptions options, RecordLog recordLog) {
    // The key is loaded before the recorder is made, so options.key is set. It is null when no key
    // could be had.
    LoadStationKey();
    options.key = stationKey;
    recorder = std::make_unique<Recorder>(std::move(options), std::move(recordLog));
}

void Station::LoadStationKey() {
    if (stationKeyTried_) {
        return;
    }
    // The flag is set before the attempt, so a failed load is logged once and not retried.
    stationKeyTried_ = true;
    const bool training = trainingBoard;
    const std::filesystem::path folder = PathFromUtf8(workingFolder) / "Records";
    std::error_code error;
    // Creation errors are ignored here. LoadOrCreateStationKey reports any resulting problem in
    // loaded.problem.
    std::filesystem::create_directories(folder, error);
    StationKeyResult loaded = LoadOrCreateStationKey(StationKeyPath(folder, training), training);
    if (!loaded.key) {
        log.AppendLog(loaded.problem + "，记录将不带工位签名", 0, 1);
        return;
    }
    stationKey = std::make_shared<const StationKey>(std::move(*loaded.key));
    SetStationFingerprint(stationKey->fingerprint);
    if (loaded.created) {
        log.AppendLog("已生成工位密钥，指纹 " + stationKey->fingerprint, 0, 1);
    }
}

bool Station::SerialPassed(const std::string& serialNumber) {
    // Stays false without a recorder or when the query fails.
    bool passed = false;
    if (recorder) {
        if (const StoreStatus status = recorder->SerialPassed(serialNumber, passed); !status.ok) {
            log.AppendLog("无法查询记录：" + status.message, 0, 1);
        }
    }
    return passed;
}

std::string UnsavedRecordsText(size_t count) {
    return std::to_string(count) + " 条记录无法保存（磁盘已满或只读），仅在内存中";
}

TestRecord Station::RecordOfLastTest(bool acquisition) const {
    return RecordOfTest(lastTest, NodeMatrix, acquisition);
}

TestRecord Station::RecordOfTest(const TestSummary& summary, const NodeValueMatrix& nodes,
                                 bool acquisition) const {
    TestRecordInputs inputs;
    inputs.station = recorder ? recorder->options().station : DefaultStationName();
    // 0 when the enumeration lists no device at the board's path. When several match, the last one
    // wins.
    uint16_t boardVersion = 0;
    const std::string boardPath = link.DevicePath();
    for (const HidDeviceInfo& device : backend.Enumerate()) {
        if (device.path == boardPath) {
            boardVersion = device.version;
        }
    }
    const auto& header = objectTable.image;
    // The board is identified by its version and the first four bytes of the object table image.
    inputs.board = {boardVersion, header[0], header[1], header[2], header[3]};
    inputs.configPath = configState.config_file_path;
    inputs.criterion = configState.Criterion;
    // The sample whose limits judged, not the last one written or imported.
    inputs.samplePath = judging.SampleJudging();
    inputs.nodes = &nodes;
    inputs.summary = summary;
    inputs.sampleAcquisition = acquisition;
    // Acquisitions and production tests are given their reasons by different describers. Only the
    // production one judges nodes against Limits().
    inputs.reason = acquisition ? DescribeSampleReason(summary.outcome, engineFlags)
                                : DescribeTestReason(summary.outcome, engineFlags, Limits(), nodes);
    inputs.serial = serial;
    inputs.boardSource = boardSource;
    TestRecord record = BuildTestRecord(inputs);
    // Whose approval judged the panel, with the approval itself, so the line can check it.
    record.engineer = judging.ApprovingEngineer();
    JudgingKeeper::Evidence approval = judging.ApprovalEvidence();
    record.approval = std::move(approval.statement);
    record.approvalSignature = std::move(approval.signature);
    return record;
}

// A recorder gets every event, while the log gets one only with roles on.
void Station::Audit(std::string_view event, Role role) {
    if (recorder) {
        TestRecord audit = BuildAuditRecord(recorder->options().station, RoleName(role), event);
        audit.engineer = roles.EngineerName();
        audit.osUser = account;
        recorder->Submit(std::move(audit));
    }
    // Without roles there is nobody to tell apart.
    if (roles.State() == RolesState::Off) {
        return;
    }
    log.AppendLog("[" + std::string(RoleName(role)) + "] " + std::string(event), 1, 1);
}

void Station::LoadRoles() {
    // Approvals are bound to the station's key.
    LoadStationKey();
    roles.SetFailuresFile(PathFromUtf8(workingFolder) / "Config" / "SignInFailures");
    const std::string line = roles.Load();
    // Read wide: a huge value narrowed to 32 bits would come out as a minute or less.
    const std::string idle =
        ReadProfileString(PathFromUtf8(ParamsFile()), "Roles", "IdleMinutes", "");
    // A missing or empty value uses RoleSession's default. Otherwise the leading integer is used,
    // so "15" gives 15.
    roles.SetIdleMinutes(idle.empty() ? RoleSession::kDefaultIdleTimeout.count()
                                      : ParseLeadingInteger(idle));
    if (!line.empty()) {
        log.AppendLog(line, 0, 1);
    }
}

void Station::OnResetStatisticsButton() {
    if (testRunning_ || !Permit(EngineerAction::ResetCounters)) {
        return;
    }
    // Zero counts reset without asking. Only when there are counts must the operator confirm.
    if ((counters.okCount != 0 || counters.ngCount != 0) &&
        view.ShowMessage("确定将OK、NG计数清零吗？", "提示", MessageButtons::OkCancel,
                         MessageIcon::Exclamation) != MessageAnswer::Ok) {
        return;
    }
    ResetStatistics();
}

// The first matching reason wins. For example, with unsaved records and no board, the
// unsaved-record text is returned.
std::string Station::StartBlockedReason() const {
    if (testRunning_) {
        return "测试进行中";
    }
    if (std::string why = judging.StartBlockedReason(); !why.empty()) {
        return why;
    }
    if (recorder && recorder->UnsavedCount() > 0) {
        return kUnrecordedText;
    }
    if (!link.connected) {
        return "未连接测试板";
    }
    if (!controllerReady) {
        return "测试板未就绪";
    }
    return {};
}

bool Station::MayEnd() {
    if (testRunning_) {
        log.AppendLog("测试进行中，请在测试结束后再退出", 0, 1);
        return false;
    }
    // With unsaved records it first waits for storage. Only if records remain does it ask, and
    // anything but OK keeps the station running.
    if (recorder && recorder->UnsavedCount() > 0 &&
        !recorder->WaitStored(Recorder::kQueuedRecordWait) &&
        view.ShowMessage(
            UnsavedRecordsText(recorder->UnsavedCount()) + "，退出将丢失这些记录。确定退出吗？",
            "提示", MessageButtons::OkCancel, MessageIcon::Exclamation) != MessageAnswer::Ok) {
        return false;
    }
    // Zero counts end without a permission check.
    if (counters.okCount == 0 && counters.ngCount == 0) {
        return true;
    }
    if (!Permit(EngineerAction::QuitWithCounts)) {
        return false;
    }
    return view.ShowMessage("OK、NG计数不为零，确定退出吗？", "提示", MessageButtons::OkCancel,
                            MessageIcon::Exclamation) == MessageAnswer::Ok;
}

std::string Station::ParamsFile() const {
    return Utf8FromPath(AdditionalParamsPath(PathFromUtf8(workingFolder)));
}

void Station::RestoreSavedState(bool restoreJudging) {
    const std::filesystem::path file = PathFromUtf8(ParamsFile());
    ShiftCounters shift;
    // The shift's counts in the records take precedence over the file. The file's counts are used
    // only when there is no recorder or it cannot report a shift.
    if (recorder && recorder->CurrentShiftCounters(shift).ok) {
        counters =
            CountersOf(static_cast<int32_t>(shift.okCount), static_cast<int32_t>(shift.ngCount));
        view.RefreshCounters();
        // Counts that are not the ones the operator left (another StationName, above all)
        // are said, or they look lost.
        const std::optional<TestCounters> saved = ReadSavedCounters(file);
        // A difference is logged rather than corrected, so the operator can see why the counts
        // changed.
        if (saved && (saved->okCount != counters.okCount || saved->ngCount != counters.ngCount)) {
            log.AppendLog("计数按工位 " + recorder->options().station + " 的本班次记录：OK " +
                              FormatDecimal(counters.okCount) + "，NG " +
                              FormatDecimal(counters.ngCount) + "（参数文件中为 OK " +
                              FormatDecimal(saved->okCount) + "，NG " +
                              FormatDecimal(saved->ngCount) + "）",
                          0, 1);
        }
    } else if (const std::optional<TestCounters> saved = ReadSavedCounters(file)) {
        counters = *saved;
        view.RefreshCounters();
    }
    // A failure to write the capacity is logged, and the restore continues.
    if (!EnsureSampleListCapacity(file)) {
        log.AppendLog("无法写入参数文件 " + ParamsFile(), 0, 1);
    }
    if (restoreJudging) {
        judging.Restore();
    }
}

void Station::UpdateStart() {
    view.ShowStartState(StartBlockedReason());
}

JudgingLimits Station::Limits() const {
    return {testConfig, configState.Criterion, SampleRawDataLow, SampleRawDataHigh};
}

void Station::OnDeviceChange(DeviceEvent event, const std::string& path) {
    const std::string board = link.DevicePath();
    // An empty device path matches no event, so before a board is opened only the search reacts.
    const bool boardPath = !board.empty() && EqualsIgnoringCase(path, board);
    if (testRunning_) {
        // The test owns the board: it rides out a short drop and its end handles one that
        // did not come back.
        if (boardPath) {
            log.AppendLog(event == DeviceEvent::Arrival ? "测试板已连接" : "测试板已断开", 0, 1);
            // Once set, the flag stays set for the rest of the test, even if an arrival follows.
            // FinishJob then checks whether the board came back.
            removedDuringTest_ = removedDuringTest_ || event == DeviceEvent::Removal;
        }
        return;
    }
    if (event == DeviceEvent::Arrival) {
        if (boardPath) {
            log.AppendLog("测试板已连接", 0, 1);
        }
        // A re-plugged board may come back under another path; the search tells.
        if (searchesForBoard_ && !link.connected) {
            boardSession.Search();
        }
        return;
    }
    // A removal of another device changes nothing.
    if (!boardPath) {
        return;
    }
    log.AppendLog("测试板已断开", 0, 1);
    ForgetBoard();
}

void Station::ForgetBoard() {
    // boardSession.Forget resets the board's state, and BoardChanged updates Start, the controller
    // display and the watchers.
    boardSession.Forget();
    BoardChanged();
}

void Station::CreateFolders() {
    const std::filesystem::path working = PathFromUtf8(workingFolder);
    for (const std::filesystem::path& folder :
         {working / "Config", working / "Sample", PathFromUtf8(tempSampleFolder)}) {
        // Each folder's error is kept separate and discarded, so one failure does not stop the
        // others.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
}
