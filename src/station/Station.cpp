#include "station/Station.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/FineTimer.h"
#include "base/Format.h"
#include "base/IniProfile.h"
#include "base/OwnerOnly.h"
#include "base/StationView.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/AdditionalParams.h"
#include "config/ConfigAcceptance.h"
#include "engine/ResultDisplay.h"
#include "records/PostgresRecordStore.h"
#include "records/TestReason.h"
#include "samples/SampleClock.h"
#include "station/StationSettings.h"

namespace {

// How often a board that dropped off is looked for while a test waits for it.
constexpr auto kReconnectPoll = std::chrono::milliseconds(50);

// What the test shows, as the test worker hands it over: every call goes to the view through
// dispatch (posted to the UI thread, or made at once when the test runs there), with what the
// test shows copied out of its job at the moment it shows it.
class TestWorkerDisplay : public TestDisplay {
public:
    using Dispatch = std::function<void(std::function<void()>)>;

    TestWorkerDisplay(Station& station, const Station::TestJob& job, Dispatch dispatch)
        : station_(station), job_(job), dispatch_(std::move(dispatch)) {}

    void SetStatus(std::string_view text, Colour background) override {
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

// Start's face names a file that changed since what judges was accepted or approved
// ("配置文件已被修改", "配置内容已改变"); otherwise general.
std::string ChangedFileFace(const std::string& problem, const std::string& general,
                            const std::string& suffix) {
    for (const std::string changed : {"已被修改", "已改变"}) {
        const size_t at = problem.find(changed);
        if (at != std::string::npos) {
            const size_t from = problem.rfind("：", at);
            const size_t begin = from == std::string::npos ? 0 : from + std::string("：").size();
            return problem.substr(begin, at + changed.size() - begin) + suffix;
        }
    }
    return general;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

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
      roles(DefaultAnchorFolder()) {
    roles.SetAudit([this](std::string_view event, Role role) { Audit(event, role); });
    link.SetPushedMessageHandler(
        [this](const HidReport& report) { selfTest.OnPushedMessage(report); });
}

// A test's own copies of what it reads and writes, handed to the worker at the start and
// back to the station at the end.
struct Station::TestJob {
    TestKind kind = TestKind::Production;
    TestConfig config;
    ConfigState configState;
    LimitMatrix sampleLow{};
    LimitMatrix sampleHigh{};
    NodeValueMatrix nodes{};
    TestCounters counters;
    TestSummary summary;
    int64_t startCount = 0;
    TestOutcome outcome = TestOutcome::Unmeasured;
    // The test's record, kept before its verdict was shown; recorded: it was.
    TestRecord record;
    bool recorded = false;
    // The pin self test passed: only such a panel may become a sample.
    bool pinsPassed = false;
    std::function<void(TestOutcome)> done;
};

void TestWorkerDisplay::ShowNodeValues() {
    dispatch_([station = &station_, nodes = job_.nodes] {
        station->NodeMatrix = nodes;
        station->view.ShowNodeValues();
    });
}

void TestWorkerDisplay::RefreshCounters() {
    dispatch_([station = &station_, counters = job_.counters] {
        station->counters = counters;
        station->view.RefreshCounters();
    });
}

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

void Station::OnShowWindow() {
    if (shown_) {
        return;
    }
    shown_ = true;
    UpdateStart();
    view.EnableMenuItem(ids::kMenuProgramming, false);
    link.StartLink();
    // The listener runs on the backend's thread: it only hands the event to the UI thread.
    backend.WatchDevices([station = this, window = &view, alive = alive_](DeviceEvent event,
                                                                          const std::string& path) {
        if (!*alive) {
            return;
        }
        window->PostToUi([station, alive, event, path] {
            if (*alive) {
                station->OnDeviceChange(event, path);
            }
        });
    });
    view.SetTimer(timers::kOpenBoard, kOpenBoardPeriodMs);
    view.SetTimer(timers::kSampleAcquisition, kSampleAcquisitionPeriodMs);
}

void Station::OnTimer(int timerId) {
    if (testRunning_ && timerId != timers::kBackToWait) {
        return;
    }
    switch (timerId) {
        case timers::kOpenBoard:
            OnOpenBoardTimer();
            break;
        case timers::kBringUp:
            OnBringUpTimer();
            break;
        case timers::kBackToWait:
            OnBackToWaitTimer();
            break;
        case timers::kSampleAcquisition:
            OnSampleTimer();
            break;
        default:
            break;
    }
}

void Station::OnOpenBoardTimer() {
    if (!link.connected) {
        link.OpenBoard();
        if (!link.connected && !missingBoardLogged_) {
            log.AppendLog("未找到测试板，请连接测试板", 0, 1);
        }
        missingBoardLogged_ = !link.connected;
        return;
    }
    view.KillTimer(timers::kOpenBoard);
    if (!controllerReady) {
        view.SetTimer(timers::kBringUp, kBringUpPeriodMs);
    }
}

void Station::OnBringUpTimer() {
    view.KillTimer(timers::kBringUp);
    BringUpStation station{linkOk, controllerReady, [this] { link.CloseBoard(); },
                           LinkLinesOf(boardSource)};
    const BringUpResult result = BringUpController(objectTable, controller, selfTest, station);
    if (result == BringUpResult::Ready) {
        // The programming window needs a controller whose table is known.
        view.EnableMenuItem(ids::kMenuProgramming, true);
    } else if (result != BringUpResult::MissingObject) {
        // The board was closed: search for it again rather than talk to a closed one.
        view.SetTimer(timers::kOpenBoard, kOpenBoardPeriodMs);
    }
    UpdateStart();
}

void Station::OnBackToWaitTimer() {
    view.KillTimer(timers::kBackToWait);
    // The flags alone are not enough: a pushed "all normal" after a failed test sets them.
    if (lastTestPassed_ && IsPass(engineFlags.selfTestPassed, engineFlags.panelFailed)) {
        view.SetStatus("WAIT", kWaitColour);
    }
}

void Station::OnSampleTimer() {
    if (!sampleRequested) {
        return;
    }
    view.KillTimer(timers::kSampleAcquisition);
    AcquireSample();
}

void Station::AcquireSample() {
    sampleAcquired = false;
    if (!HasTestConfiguration()) {
        view.ShowMessage("请先导入测试配置，再获取样本", "提示", MessageButtons::Ok,
                         MessageIcon::Exclamation);
        EndSampleRequest();
        return;
    }
    StartTest(TestKind::Acquisition, [this](TestOutcome outcome) {
        FinishAcquisition(outcome, lastTestPinsPassed_);
        EndSampleRequest();
    });
}

void Station::FinishAcquisition(TestOutcome outcome, bool pinsPassed) {
    // After an unmeasured test NodeMatrix holds no panel, and a panel with a pin fault is no
    // reference: a sample of either would judge every later panel wrongly.
    if (outcome != TestOutcome::Unmeasured && !pinsPassed) {
        view.ShowMessage("该面板引脚自检未通过，不能作为样本", "提示", MessageButtons::Ok,
                         MessageIcon::Exclamation);
        log.AppendLog("样本未保存：引脚自检未通过", 0, 1);
    } else if (outcome != TestOutcome::Unmeasured) {
        const SampleFileResult result = WriteCurrentSample(tempSampleFolder);
        sampleAcquired = result.ok;
        if (!result.ok) {
            view.ShowMessage(result.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
        }
    }
    if (onSampleTestDone) {
        onSampleTestDone(outcome);
    }
}

void Station::EndSampleRequest() {
    sampleRequested = false;
    view.EnableControl(ids::kButtonAcquireSample, true);
    if (enableAcquireButton) {
        enableAcquireButton();
    }
}

SampleFileResult Station::WriteCurrentSample(const std::string& folder) {
    const SampleFolders folders{PathFromUtf8(workingFolder), PathFromUtf8(folder)};
    return WriteSampleFile(folders, testConfig, NodeMatrix, SampleSource::CurrentData, sampleRecord,
                           FreshSampleClock(folders.tempSampleFolder, sampleClock));
}

bool Station::HasTestConfiguration() const {
    return testConfig.x_channel_valid > 0 && testConfig.y_channel_valid > 0;
}

TestOutcome Station::RunTest() {
    const bool onWorker = testsOnWorker;
    testsOnWorker = false;
    const bool started = StartTest(TestKind::Production);
    testsOnWorker = onWorker;
    return started ? lastTest.outcome : TestOutcome::Unmeasured;
}

void Station::UseSampleLimits(const std::string& path, const TestStandard& standard,
                              const LimitMatrix& low, const LimitMatrix& high) {
    sampleInUse = path;
    sampleStandard = standard;
    SampleRawDataLow = low;
    SampleRawDataHigh = high;
    sampleLimitsInUse = true;
}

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
    if (std::string why; kind == TestKind::Production && !JudgingApproved(why)) {
        Audit("拒绝测试：" + why, roles.CurrentRole());
        log.AppendLog(why, 0, 1);
        approvalProblem_ = why;
        UpdateStart();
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
    testRunning_ = true;
    removedDuringTest_ = false;
    panelPicture_.reset();
    auto job = std::make_shared<TestJob>();
    job->kind = kind;
    job->config = testConfig;
    job->configState = configState;
    job->sampleLow = SampleRawDataLow;
    job->sampleHigh = SampleRawDataHigh;
    job->counters = counters;
    job->done = std::move(done);
    NodeMatrix = {};
    nodesOfSample = kind == TestKind::Acquisition;
    view.ClearNodeValues();
    view.SetStatus(kTestingText, kTestingColour);
    view.KillTimer(timers::kBackToWait);
    // The programming window would talk to the controller the test holds.
    view.EnableMenuItem(ids::kMenuProgramming, false);
    UpdateStart();
    view.ShowTestRunning(true);
    if (!testsOnWorker) {
        TestWorkerDisplay display(*this, *job, [](std::function<void()> call) { call(); });
        RunJob(*job, display);
        FinishJob(job);
        return true;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    worker_ = std::thread([this, job] {
        TestWorkerDisplay display(*this, *job, [this](std::function<void()> call) {
            view.PostToUi([alive = alive_, call = std::move(call)] {
                if (*alive) {
                    call();
                }
            });
        });
        RunJob(*job, display);
        view.PostToUi([this, alive = alive_, job] {
            if (*alive) {
                FinishJob(job);
            }
        });
    });
    return true;
}

void Station::RunJob(TestJob& job, TestDisplay& display) {
    const FineTimerScope fineTimer;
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
    bench.linkHooks.boardGone = [this] { return link.BoardLost(); };
    // A test that began without a ready controller (an early acquisition) has nothing to
    // ride out: it fails as it always did.
    if (controllerReady) {
        bench.linkHooks.reconnect = [this](std::chrono::milliseconds budget) {
            return ReconnectDuringTest(budget);
        };
    }
    bench.linkHooks.setDeadline = [this](std::chrono::steady_clock::time_point deadline) {
        link.SetTransactionDeadline(deadline);
    };
    if (recorder) {
        bench.beforeVerdict = [this, &job](const TestSummary& summary) {
            const NodeValueMatrix none{};
            job.record =
                RecordOfTest(summary, summary.outcome == TestOutcome::Unmeasured ? none : job.nodes,
                             job.kind == TestKind::Acquisition);
            job.recorded = true;
            if (!recorder->Commit(job.record)) {
                log.AppendLog(UnsavedRecordsText(recorder->UnsavedCount()), 0, 1);
            }
        };
    }
    job.outcome = ::RunTest(bench);
    job.summary.outcome = job.outcome;
    job.pinsPassed = engineFlags.selfTestPassed;
}

bool Station::ReconnectDuringTest(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    referenceModeActive = false;
    controllerReady = false;
    linkOk = false;
    while (!stopping_) {
        link.OpenBoard();
        if (link.connected && link.HasWriteHandle()) {
            BringUpStation station{linkOk, controllerReady, [this] { link.CloseBoard(); },
                                   LinkLinesOf(boardSource)};
            if (BringUpController(objectTable, controller, selfTest, station) ==
                BringUpResult::Ready) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() + kReconnectPoll >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kReconnectPoll);
    }
    return false;
}

void Station::FinishJob(const std::shared_ptr<TestJob>& job) {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
    testRunning_ = false;
    view.SetTimer(timers::kBackToWait, kBackToWaitPeriodMs);
    lastTest = job->summary;
    lastTestPinsPassed_ = job->pinsPassed;
    counters = job->counters;
    lastTestPassed_ = job->outcome == TestOutcome::Pass && job->kind == TestKind::Production;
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
    if (!link.connected || !controllerReady) {
        view.SetTimer(timers::kOpenBoard, kOpenBoardPeriodMs);
    }
    UpdateStart();
    view.EnableMenuItem(ids::kMenuProgramming, controllerReady);
    const bool ngPanel = job->kind == TestKind::Production && job->outcome == TestOutcome::Ng;
    if (ngPanel) {
        panelPicture_ = FailureMapOfRecord(
            job->recorded ? job->record : RecordOfLastTest(job->kind == TestKind::Acquisition));
    }
    view.ShowTestRunning(false);
    if (job->done) {
        job->done(job->outcome);
    }
}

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

bool Station::Permit(EngineerAction action) {
    RoleDecision decision = roles.Allow(action);
    if (AnchorRemoved()) {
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
    const std::filesystem::path params = PathFromUtf8(ParamsFile());
    std::string name = ReadProfileString(params, "Records", "StationName", "");
    if (name.empty()) {
        name = DefaultStationName();
    }
    const std::string url = ReadProfileString(params, "Records", "RecordsUrl", "");
    // A password in the file is the station's key to the line's records: the file is the
    // owner's alone.
    if (UrlHasPassword(url)) {
        if (const std::string why = KeepOwnerOnly(params); !why.empty()) {
            log.AppendLog("无法设置参数文件权限 " + ParamsFile() + "：" + why, 0, 1);
        }
    }
    // Demonstration and training are no production: their tests stay out of the line's
    // records.
    recorder = std::make_unique<Recorder>(
        boardSource == "sim" ? TrainingRecorderOptions(workingFolder, name)
                             : DefaultRecorderOptions(workingFolder, name, url),
        [this](const std::string& line) { log.AppendLog(line, 1, 1); });
}

bool Station::SerialPassed(const std::string& serialNumber) {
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
    uint16_t boardVersion = 0;
    for (const HidDeviceInfo& device : backend.Enumerate()) {
        if (device.path == link.devicePath) {
            boardVersion = device.version;
        }
    }
    const auto& header = objectTable.image;
    inputs.board = {boardVersion, header[0], header[1], header[2], header[3]};
    inputs.configPath = configState.config_file_path;
    inputs.criterion = configState.Criterion;
    // The sample whose limits judged, not the last one written or imported.
    inputs.samplePath = SampleJudging();
    inputs.nodes = &nodes;
    inputs.summary = summary;
    inputs.sampleAcquisition = acquisition;
    inputs.reason = acquisition ? DescribeSampleReason(summary.outcome, engineFlags)
                                : DescribeTestReason(summary.outcome, engineFlags, Limits(), nodes);
    inputs.serial = serial;
    inputs.boardSource = boardSource;
    TestRecord record = BuildTestRecord(inputs);
    // Whose approval judged the panel.
    record.engineer = savedApproval_.engineer;
    return record;
}

void Station::Audit(std::string_view event, Role role) {
    if (recorder) {
        TestRecord audit = BuildAuditRecord(recorder->options().station, RoleName(role), event);
        audit.engineer = roles.EngineerName();
        recorder->Submit(std::move(audit));
    }
    // Without roles there is nobody to tell apart.
    if (roles.State() == RolesState::Off) {
        return;
    }
    log.AppendLog("[" + std::string(RoleName(role)) + "] " + std::string(event), 1, 1);
}

void Station::LoadRoles() {
    roles.SetFailuresFile(PathFromUtf8(workingFolder) / "Config" / "SignInFailures");
    const std::string line = roles.Load();
    // Read wide: a huge value narrowed to 32 bits would come out as a minute or less.
    const std::string idle =
        ReadProfileString(PathFromUtf8(ParamsFile()), "Roles", "IdleMinutes", "");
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
    if ((counters.okCount != 0 || counters.ngCount != 0) &&
        view.ShowMessage("确定将OK、NG计数清零吗？", "提示", MessageButtons::OkCancel,
                         MessageIcon::Exclamation) != MessageAnswer::Ok) {
        return;
    }
    ResetStatistics();
}

std::string Station::StartBlockedReason() const {
    if (testRunning_) {
        return "测试进行中";
    }
    if (!HasTestConfiguration()) {
        return restoreFailed_ ? ChangedFileFace(restoreProblem_, "判定设置无法恢复", "")
                              : "未导入测试配置";
    }
    if (configState.Criterion != 0 && !sampleLimitsInUse) {
        return "未使用样本";
    }
    if ((roles.State() == RolesState::Broken || AnchorRemoved()) && !trainingBoard) {
        return "工程师信息不可信";
    }
    if (roles.State() == RolesState::On && !trainingBoard &&
        (savedApproval_.engineer.empty() || !approvalProblem_.empty())) {
        return ChangedFileFace(approvalProblem_, "未经工程师批准", "，未经批准");
    }
    if (!configState.configValid) {
        return "测试配置未就绪";
    }
    if (recorder && recorder->UnsavedCount() > 0) {
        return "记录未保存";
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
    if (recorder && recorder->UnsavedCount() > 0 &&
        !recorder->WaitStored(Recorder::kQueuedRecordWait) &&
        view.ShowMessage(
            UnsavedRecordsText(recorder->UnsavedCount()) + "，退出将丢失这些记录。确定退出吗？",
            "提示", MessageButtons::OkCancel, MessageIcon::Exclamation) != MessageAnswer::Ok) {
        return false;
    }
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
    if (recorder && recorder->CurrentShiftCounters(shift).ok) {
        counters =
            CountersOf(static_cast<int32_t>(shift.okCount), static_cast<int32_t>(shift.ngCount));
        view.RefreshCounters();
        // Counts that are not the ones the operator left (another StationName, above all)
        // are said, or they look lost.
        const std::optional<TestCounters> saved = ReadSavedCounters(file);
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
    if (!EnsureSampleListCapacity(file)) {
        log.AppendLog("无法写入参数文件 " + ParamsFile(), 0, 1);
    }
    if (restoreJudging) {
        RestoreJudging();
    }
}

void Station::RestoreJudging() {
    const std::filesystem::path working = PathFromUtf8(workingFolder);
    const JudgingStateRead read = ReadJudgingState(JudgingStatePath(working));
    if (read.missing) {
        return;
    }
    const JudgingState& state = read.state;
    RestoredJudging restored;
    if (read.ok) {
        restored = ::RestoreJudging(state, working / "Config");
    }
    const Judging judging{state.criterion, state.configPath, restored.config, state.samplePath,
                          state.standard,  restored.low,     restored.high};
    const std::string refusal = !read.ok       ? read.problem
                                : !restored.ok ? restored.problem
                                               : JudgingRefusal(judging);
    if (!refusal.empty()) {
        // Nothing of it is used: a station that cannot prove what it judges by does not test.
        configState.configValid = false;
        restoreFailed_ = true;
        restoreProblem_ = refusal;
        const std::string who = read.ok && state.criterion == 1
                                    ? "请工程师在“测试配置”和“整理样本”中重新确认"
                                    : "请工程师在“测试配置”中重新确认";
        log.AppendLog("判定设置无法恢复：" + refusal + "。" + who, 0, 1);
        view.ShowJudging();
        UpdateStart();
        return;
    }
    PutInUse(judging);
    savedJudging_ = state;
    savedApproval_ = read.approval;
    // A restore at start-up, not a change: the audit tells the two apart.
    if (recorder) {
        recorder->Submit(BuildAuditRecord(
            recorder->options().station, RoleName(roles.CurrentRole()),
            "恢复判定设置：" + state.configPath + " SHA-256 " + state.configSha256));
    }
    log.AppendLog("已恢复判定设置，配置：" + state.configPath, 0, 1);
    if (state.criterion != 1) {
        log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    } else if (configState.configValid) {
        log.AppendLog("判定依据：样本偏差，样本：" + state.samplePath, 0, 1);
    } else {
        log.AppendLog("判定依据：样本偏差，尚未使用样本，请在“整理样本”中使用样本", 0, 1);
    }
    view.EnableMenuItem(ids::kMenuSamples, state.criterion == 1);
    view.RebuildGrid();
    view.ShowJudging();
    ReportApproval();
}

void Station::PutInUse(const Judging& judging) {
    // Sample limits hold for the record they were derived with, and no other.
    if (judging.config != testConfig) {
        sampleLimitsInUse = false;
    }
    testConfig = judging.config;
    liveConfigComplete = true;
    configState.config_file_path = judging.configPath;
    configState.Criterion = judging.criterion;
    if (!judging.samplePath.empty()) {
        UseSampleLimits(judging.samplePath, judging.standard, judging.low, judging.high);
        sampleRecord.path = judging.samplePath;
    }
    configState.configValid = MayJudge(configState.Criterion, true, sampleLimitsInUse);
    restoreFailed_ = false;
}

bool Station::Accept(const Judging& judging, AcceptMode mode, const std::string& change) {
    if (const std::string refusal = JudgingRefusal(judging); !refusal.empty()) {
        log.AppendLog(refusal, 0, 1);
        return false;
    }
    if (!judging.samplePath.empty() && mode == AcceptMode::Accepted) {
        // The limits judge from memory; the files are kept for inspection and for the check
        // that what judges is what was approved.
        const SampleFileResult written = WriteSampleLimitFiles(
            PathFromUtf8(workingFolder) / "Config", judging.low, judging.high);
        if (!written.ok) {
            view.ShowMessage(written.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
        }
    }
    PutInUse(judging);
    if (!change.empty()) {
        NoteChange(change);
    }
    if (mode == AcceptMode::Accepted) {
        RememberJudging(true);
    }
    view.RebuildGrid();
    view.ShowJudging();
    UpdateStart();
    return true;
}

Judging Station::LiveJudging() const {
    return {configState.Criterion,
            configState.config_file_path,
            testConfig,
            SampleJudging(),
            sampleStandard,
            SampleRawDataLow,
            SampleRawDataHigh};
}

void Station::AcceptWindowChoice(bool accepted) {
    if (accepted && liveConfigComplete) {
        if (const std::string refusal = JudgingRefusal(LiveJudging()); !refusal.empty()) {
            configState.configValid = false;
            log.AppendLog(refusal, 0, 1);
            view.ShowJudging();
            UpdateStart();
            return;
        }
    }
    RememberJudging(accepted);
    UpdateStart();
}

void Station::UpdateStart() {
    view.ShowStartState(StartBlockedReason());
}

void Station::RememberJudging(bool accepted) {
    view.ShowJudging();
    if (!liveConfigComplete || configState.config_file_path.empty()) {
        return;
    }
    std::string problem;
    const JudgingState state = CaptureLiveJudging(problem);
    if (problem.empty() && savedJudging_ == state && !accepted) {
        return;
    }
    if (!savedJudging_ || savedJudging_->configPath != state.configPath ||
        savedJudging_->configSha256 != state.configSha256) {
        NoteChange("测试配置：" + state.configPath);
    }
    // Accepted by a signed-in engineer: signed. Anyone else's acceptance is kept unsigned,
    // and with roles on it does not test.
    JudgingApproval approval;
    const EngineerSecret* secret = roles.Secret();
    if (accepted && problem.empty() && roles.State() == RolesState::On && secret &&
        roles.CurrentRole() == Role::Engineer) {
        approval.engineer = roles.EngineerName();
        approval.time = ApprovalTimeNow();
        approval.signature =
            SignText(*secret, ApprovalText(state, approval.engineer, approval.time));
        NoteChange("批准判定设置：" + approval.engineer);
    } else if (problem.empty() && savedJudging_ == state) {
        approval = savedApproval_;
    }
    if (!persistState) {
        savedJudging_ = state;
        savedApproval_ = approval;
        ReportApproval();
        return;
    }
    const std::filesystem::path file = JudgingStatePath(PathFromUtf8(workingFolder));
    if (problem.empty()) {
        problem = SaveJudgingState(file, state, approval);
    }
    if (problem.empty()) {
        savedJudging_ = state;
        savedApproval_ = approval;
        ReportApproval();
        return;
    }
    // The old state no longer says what judges: better not ready after a restart than back
    // on what this replaced.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    savedJudging_.reset();
    savedApproval_ = {};
    log.AppendLog(problem + "，重启后需重新确认判定设置", 0, 1);
}

bool Station::JudgingApproved(std::string& why) {
    why.clear();
    if (trainingBoard) {
        return true;
    }
    if (AnchorRemoved()) {
        why = std::string(kAnchorRemovedText) + "，未经批准不能测试";
        return false;
    }
    if (roles.State() == RolesState::Off) {
        return true;
    }
    if (roles.State() == RolesState::Broken) {
        why = "工程师信息不可信，未经批准不能测试";
        return false;
    }
    if (!savedJudging_ || savedApproval_.engineer.empty()) {
        why = std::string(kNotApprovedText) + "：没有工程师的批准";
        return false;
    }
    const EngineerRecord* engineer = FindEngineer(roles.Anchor(), savedApproval_.engineer);
    if (!engineer || !VerifySignedText(
                         engineer->publicKey,
                         ApprovalText(*savedJudging_, savedApproval_.engineer, savedApproval_.time),
                         savedApproval_.signature)) {
        why = std::string(kNotApprovedText) + "：批准的签名无效（" + savedApproval_.engineer + "）";
        return false;
    }
    // What judges now must be what was signed, file by file.
    std::string problem;
    const JudgingState now = CaptureLiveJudging(problem);
    if (!problem.empty()) {
        why = std::string(kNotApprovedText) + "：" + problem;
        return false;
    }
    if (now != *savedJudging_) {
        why = std::string(kNotApprovedText) + "：" + JudgingDifference(*savedJudging_, now);
        return false;
    }
    return true;
}

std::string Station::SampleJudging() const {
    return configState.Criterion == 1 && sampleLimitsInUse ? sampleInUse : std::string();
}

JudgingState Station::CaptureLiveJudging(std::string& problem) const {
    return CaptureJudging({configState.Criterion, configState.config_file_path, testConfig,
                           SampleJudging(), sampleStandard, SampleRawDataLow, SampleRawDataHigh},
                          PathFromUtf8(workingFolder) / "Config", problem);
}

void Station::LoadApproval() {
    const JudgingStateRead read = ReadJudgingState(JudgingStatePath(PathFromUtf8(workingFolder)));
    if (read.ok) {
        savedJudging_ = read.state;
        savedApproval_ = read.approval;
    }
}

void Station::ReportApproval() {
    std::string why;
    const bool approved = JudgingApproved(why);
    approvalProblem_ = why;
    if (!approved) {
        log.AppendLog(why, 0, 1);
        view.ShowJudging();
    }
    UpdateStart();
}

JudgingLimits Station::Limits() const {
    return {testConfig, configState.Criterion, SampleRawDataLow, SampleRawDataHigh};
}

void Station::OnDeviceChange(DeviceEvent event, const std::string& path) {
    const bool boardPath = !link.devicePath.empty() && EqualsIgnoringCase(path, link.devicePath);
    if (testRunning_) {
        // The test owns the board: it rides out a short drop and its end handles one that
        // did not come back.
        if (boardPath) {
            log.AppendLog(event == DeviceEvent::Arrival ? "测试板已连接" : "测试板已断开", 0, 1);
            removedDuringTest_ = removedDuringTest_ || event == DeviceEvent::Removal;
        }
        return;
    }
    if (event == DeviceEvent::Arrival) {
        if (boardPath) {
            log.AppendLog("测试板已连接", 0, 1);
        }
        // A re-plugged board may come back under another path; the search tells.
        if (!link.connected) {
            view.SetTimer(timers::kOpenBoard, kOpenBoardPeriodMs);
        }
        return;
    }
    if (!boardPath) {
        return;
    }
    log.AppendLog("测试板已断开", 0, 1);
    ForgetBoard();
}

void Station::ForgetBoard() {
    referenceModeActive = false;
    controllerReady = false;
    view.EnableMenuItem(ids::kMenuProgramming, false);
    if (link.connected) {
        link.CloseBoard();
    }
    linkOk = false;
    UpdateStart();
}

void Station::CreateFolders() {
    const std::filesystem::path working = PathFromUtf8(workingFolder);
    for (const std::filesystem::path& folder :
         {working / "Config", working / "Sample", PathFromUtf8(tempSampleFolder)}) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
}

bool Station::AcceptTestConfigFile(const std::string& path) {
    // A device or an oversized file is LoadTestConfig's to report; the text names a key.
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), kConfigFileLimit);
    TestConfig scratch = testConfig;
    uint8_t errorLine = 0;
    if (!LoadTestConfig(path, scratch, errorLine, view)) {
        if (read.ok()) {
            configState.error_line = errorLine;
            LogRefusal(log, DescribeRefusal(path, read.text, errorLine, scratch));
        }
        return false;
    }
    Judging judging;
    judging.configPath = path;
    judging.config = scratch;
    if (!Accept(judging)) {
        return false;
    }
    log.AppendLog("配置文件正确", 0, 1);
    log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    view.EnableMenuItem(ids::kMenuSamples, false);
    return true;
}
