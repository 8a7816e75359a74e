/*
 * Drives one station. The constructor wires log, link and board and sends the board's pushed
 * reports to the self-test. On the first show only, OnShowWindow starts the link, the device watch
 * and two timers. The open-board timer retries until the link connects, then gives way to the
 * bring-up timer until the controller is ready; the sample timer runs one test and writes a sample
 * when one is requested. Device events, accepted configurations and test runs all change the
 * shared flags linkOk, controllerReady and configState, which decide whether Start and the
 * programming menu are enabled.
 */
#include "app/Station.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/Format.h"
#include "app/StationView.h"
#include "config/Utf8Path.h"
#include "samples/SampleClock.h"

namespace {

// Lowers ASCII letters only: any other byte, each byte of a multibyte UTF-8 character included, is
// left as it is.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Matches a reported device path against the board's. Sizes are compared first, so std::equal
// never reads past the end of b.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// tempSampleFolder is built from this->workingFolder, because the parameter of the same name has
// already been moved from.
Station::Station(StationView& view, HidBackend& backend, Sleeper& sleeper,
                 std::string workingFolder, StatusLog::Clock clock)
    : view(view),
      backend(backend),
      sleeper(sleeper),
      workingFolder(std::move(workingFolder)),
      tempSampleFolder(this->workingFolder + "/TemporarySamples"),
      log(std::move(clock)),
      link(backend, log),
      board(link, log, sleeper) {
    link.SetPushedMessageHandler(
        [this](const HidReport& report) { selfTest.OnPushedMessage(report); });
}

// alive_ is shared with the device listener and its queued UI tasks; setting it false first makes
// any later event or queued task return without touching this Station.
Station::~Station() {
    *alive_ = false;
    // selfTest is destroyed before the link's threads stop.
    link.SetPushedMessageHandler({});
}

void Station::OnShowWindow() {
    // A second show would start the link again and add a second device listener.
    if (shown_) {
        return;
    }
    shown_ = true;
    // Start and programming stay disabled until bring-up and an accepted configuration enable
    // them.
    view.EnableControl(ids::kStartButton, false);
    view.EnableMenuItem(ids::kMenuProgramming, false);
    link.StartLink();
    // The listener runs on the backend's thread: it only hands the event to the UI thread.
    backend.WatchDevices([station = this, window = &view, alive = alive_](DeviceEvent event,
                                                                          const std::string& path) {
        if (!*alive) {
            return;
        }
        // The task copies event and path. alive is checked again because the Station may be
        // destroyed while the task waits in the UI queue.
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

// Each tick retries OpenBoard until the link reports connected. The next tick stops this timer and
// starts bring-up, unless the controller is already ready.
void Station::OnOpenBoardTimer() {
    if (!link.connected) {
        link.OpenBoard();
        return;
    }
    view.KillTimer(timers::kOpenBoard);
    if (!controllerReady) {
        view.SetTimer(timers::kBringUp, kBringUpPeriodMs);
    }
}

void Station::OnBringUpTimer() {
    // BringUpStation hands BringUpController the readiness and config flags, and a way to close
    // the board through the lambda.
    BringUpStation station{view, linkOk, controllerReady, configState.configValid,
                           [this] { link.CloseBoard(); }};
    if (BringUpController(objectTable, controller, selfTest, station) == BringUpResult::Ready) {
        // The programming window needs a controller whose table is known.
        view.EnableMenuItem(ids::kMenuProgramming, true);
    }
}

void Station::OnBackToWaitTimer() {
    view.KillTimer(timers::kBackToWait);
    // The flags alone are not enough: a pushed "all normal" after a failed test sets them.
    if (lastTestPassed_ && IsPass(engineFlags.selfTestPassed, engineFlags.panelFailed)) {
        view.SetStatus("WAIT", kWaitColour);
    }
}

void Station::OnSampleTimer() {
    // The timer keeps ticking and does nothing until a sample is requested; one request then runs
    // one test and stops the timer.
    if (!sampleRequested) {
        return;
    }
    view.KillTimer(timers::kSampleAcquisition);
    AcquireSample();
    sampleRequested = false;
    view.EnableControl(ids::kButtonAcquireSample, true);
    if (enableAcquireButton) {
        enableAcquireButton();
    }
}

void Station::AcquireSample() {
    // Cleared first, so a missing configuration, an unmeasured test or a failed write all leave it
    // false.
    sampleAcquired = false;
    if (!HasTestConfiguration()) {
        view.ShowMessage("请先导入测试配置，再获取样本", "提示", MessageButtons::Ok,
                         MessageIcon::Exclamation);
        return;
    }
    const TestOutcome outcome = RunTest();
    // After an unmeasured test NodeMatrix holds no panel: a sample of it would judge every
    // later panel wrongly. The test has logged its failure.
    if (outcome != TestOutcome::Unmeasured) {
        const SampleFileResult result = WriteCurrentSample(tempSampleFolder);
        sampleAcquired = result.ok;
        if (!result.ok) {
            view.ShowMessage(result.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
        }
    }
    // onSampleTestDone gets every outcome, Unmeasured included, even when no sample was written.
    if (onSampleTestDone) {
        onSampleTestDone(outcome);
    }
}

SampleFileResult Station::WriteCurrentSample(const std::string& folder) {
    // The sample goes into folder, with the working folder as base; FreshSampleClock is given that
    // same folder and sampleClock.
    const SampleFolders folders{PathFromUtf8(workingFolder), PathFromUtf8(folder)};
    return WriteSampleFile(folders, testConfig, NodeMatrix, SampleSource::CurrentData, sampleRecord,
                           FreshSampleClock(folders.tempSampleFolder, sampleClock));
}

bool Station::HasTestConfiguration() const {
    // A configuration counts only when both the x and the y channel counts are positive.
    return testConfig.x_channel_valid > 0 && testConfig.y_channel_valid > 0;
}

TestOutcome Station::RunTest() {
    // TestBench hands the station's state to the free ::RunTest, which judges the panel against
    // the configuration and updates the matrix, counters and flags.
    TestBench bench{view,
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
                    NodeMatrix,
                    testConfig,
                    configState,
                    SampleRawDataLow,
                    SampleRawDataHigh,
                    counters,
                    readCounter,
                    counterFrequency,
                    testStartCount,
                    lastTest};
    const TestOutcome outcome = ::RunTest(bench);
    // OnBackToWaitTimer reads this to tell a real pass from flags that a later pushed message set.
    lastTestPassed_ = outcome == TestOutcome::Pass;
    // The programming menu is enabled again only while the controller is still ready after the
    // test.
    if (controllerReady) {
        view.EnableMenuItem(ids::kMenuProgramming, true);
    }
    return outcome;
}

void Station::ResetStatistics() {
    ::ResetStatistics(counters);
    view.RefreshCounters();
}

JudgingLimits Station::Limits() const {
    // Criterion is 0 once a configuration is accepted; the log reports that as judging by the test
    // values' limits.
    return {testConfig, configState.Criterion, SampleRawDataLow, SampleRawDataHigh};
}

void Station::OnDeviceChange(DeviceEvent event, const std::string& path) {
    // An event counts as the board's only when the board's path is known and equal, ignoring ASCII
    // case; an empty devicePath matches nothing.
    const bool boardPath = !link.devicePath.empty() && EqualsIgnoringCase(path, link.devicePath);
    // The arrival of any device restarts the open-board search while the link is down.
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
    // The removal of any other device is ignored.
    if (!boardPath) {
        return;
    }
    log.AppendLog("测试板已断开", 0, 1);
    // Removal clears the readiness flags and disables Start and programming. The open-board timer
    // is not restarted here; a later Arrival restarts it.
    referenceModeActive = false;
    controllerReady = false;
    view.EnableControl(ids::kStartButton, false);
    view.EnableMenuItem(ids::kMenuProgramming, false);
    if (link.connected) {
        link.CloseBoard();
    }
    linkOk = false;
}

void Station::CreateFolders() {
    for (const std::string& folder :
         {workingFolder + "/Config", workingFolder + "/Sample", tempSampleFolder}) {
        // Errors, such as a folder that cannot be made, are dropped.
        std::error_code ignored;
        std::filesystem::create_directories(PathFromUtf8(folder), ignored);
    }
}

bool Station::AcceptTestConfigFile(const std::string& path) {
    // Cleared before loading, so a failed load leaves no valid configuration, even if one was
    // accepted earlier.
    configState.configValid = false;
    // The probe only decides whether a failed load is logged: a file that cannot be opened fails
    // without these log lines.
    std::ifstream probe(PathFromUtf8(path));
    const bool readable = probe.is_open();
    probe.close();
    if (!LoadTestConfig(path, testConfig, configState.error_line, view)) {
        if (readable) {
            liveConfigComplete = false;
            log.AppendLog("配置文件错误>_<,", 0, 0);
            log.AppendLog("位置在第" + Right(FormatPadded(configState.error_line, 10), 2) + "行。",
                          0, 1);
        }
        return false;
    }
    liveConfigComplete = true;
    configState.config_file_path = path;
    configState.Criterion = 0;
    configState.configValid = true;
    log.AppendLog("配置文件正确", 0, 1);
    log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    // Start is enabled only when the link and the controller are also ready.
    view.EnableControl(ids::kStartButton, linkOk && controllerReady);
    view.EnableMenuItem(ids::kMenuSamples, false);
    view.RebuildGrid();
    return true;
}
