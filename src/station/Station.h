#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/StatusLog.h"
#include "config/TestConfig.h"
#include "controller/BoardMemory.h"
#include "controller/ControllerCommands.h"
#include "controller/ObjectTable.h"
#include "controller/SelfTest.h"
#include "engine/Judging.h"
#include "engine/TestSequence.h"
#include "judging/Judging.h"
#include "judging/JudgingState.h"
#include "link/BoardCommand.h"
#include "link/HidBackend.h"
#include "link/HidLink.h"
#include "programming/Xcfg.h"
#include "provenance/StationKey.h"
#include "records/FailureMap.h"
#include "records/Recorder.h"
#include "roles/RoleSession.h"
#include "samples/SampleFiles.h"
#include "station/BoardSession.h"
#include "station/JudgingKeeper.h"

class Sleeper;
class StationView;

// What a test is for: a production panel, counted, or a reference sample's acquisition.
enum class TestKind { Production, Acquisition };

// What a sample acquisition came to: the test's outcome, and whether sampleRecord now holds
// the new sample (not after an unmeasured panel, a pin fault or a file that could not be
// written, nor when no acquisition could start).
struct AcquisitionEnd {
    TestOutcome outcome = TestOutcome::Unmeasured;
    bool sampleWritten = false;
};

// The station's shared state for the life of the main window, and the core of the window's
// handlers. The window (or a headless driver) calls its operations on the UI thread;
// everything here runs there, except what the link's threads do inside link and a test that
// runs on the test worker. Finding and bringing up the board is boardSession's.
//
// The fields are plain on purpose: the controller layer, the test engine, the sample and
// configuration windows read and write them directly, on the UI thread. While a test runs
// on the worker (TestRunning()), the worker owns link, board, the controller layer,
// linkOk, controllerReady and referenceModeActive; the UI thread leaves them alone and the
// state-changing commands are refused. The test works on copies of the configuration, the
// limits and the counters, and hands back what it shows through the view.
class Station {
public:
    // How long a verdict stands before the label goes back to "WAIT" (after a PASS).
    static constexpr std::chrono::milliseconds kBackToWaitPeriod{3000};

    // view, backend and sleeper must outlive the station; backend's device events are
    // dropped once the station is gone. clock: local time for the log's time stamps (the
    // system clock when empty).
    Station(StationView& view, HidBackend& backend, Sleeper& sleeper, std::string workingFolder,
            StatusLog::Clock clock = {});
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts the link's threads and watches device arrival and removal (events reach
    // OnDeviceChange through StationView::PostToUi); Start greyed, the controller not ready.
    // The board is not looked for: the window's OnShowWindow searches, the command line and
    // the tests use boardSession. Later calls do nothing.
    void StartWatching();
    // The window's first showing: StartWatching, and the board searched for and brought up
    // until it is ready (boardSession.Search).
    void OnShowWindow();
    // One attempt at a ready board on the calling thread, as the window's search makes them:
    // the board opened when it is not, its controller brought up when not ready, and Start
    // and the controller's state following. The command line and the tests drive the board
    // with it.
    BoardState ConnectBoard();

    // A device arrival or removal. Arrival of any device while no board is connected
    // searches again (the board may come back under another path); of the board's own path
    // (devicePath, compared ignoring case) it also logs "测试板已连接". Removal counts only
    // for the board's own path: "测试板已断开"; referenceModeActive and controllerReady
    // cleared, Start disabled, the controller shown not ready, the board closed, linkOk cleared.
    // While a test runs only the board's lines are logged: the test rides out a short drop
    // itself, and its end handles a board that did not come back.
    void OnDeviceChange(DeviceEvent event, const std::string& path);

    StationView& view;
    HidBackend& backend;
    Sleeper& sleeper;
    // The current directory at start-up: base of "Config", "Sample" and every relative path.
    const std::string workingFolder;
    // Acquired and averaged sample files: "TemporarySamples" below the working folder.
    const std::string tempSampleFolder;

    StatusLog log;
    HidLink link;
    BoardCommand board;

    // The information header was read and accepted; cleared on removal.
    bool linkOk = false;
    // The controller bring-up has finished; cleared on removal.
    bool controllerReady = false;
    // The controller shows reference data; cleared on removal and before every test.
    bool referenceModeActive = false;

    // configValid: a test configuration is in place, so the bring-up may enable Start.
    ConfigState configState;

    // The controller as the last bring-up found it, and the reference data of the last test.
    ObjectTable objectTable;
    DiagnosticData diagnostic;
    // The engine flags the pin self test writes, on the UI and on the reader thread; the test
    // engine resets them.
    SelfTestFlags engineFlags;
    BoardMemory memory{board};
    ControllerCommands controller{memory, objectTable, diagnostic, log, sleeper};
    // Also the link's pushed-message handler, from construction until destruction.
    SelfTest selfTest{controller, engineFlags, log};
    // Finds the board and brings its controller up; the window's search runs through it.
    BoardSession boardSession;

    // The live test configuration: what the engine classifies, judges and shows.
    TestConfig testConfig;
    // testConfig came whole from an accepted file or from an export accepted in the
    // configuration window, so it may be tested with; false until the first. UI thread.
    bool liveConfigComplete = false;

    // Node values of the last test, [X channel][Y channel].
    NodeValueMatrix NodeMatrix{};
    // NodeMatrix is a reference sample's acquisition: nothing judged it, so nothing shows a
    // node of it out of limits. UI thread.
    bool nodesOfSample = false;
    // Per-node limits of the sample in use, [X][Y]; 0 until a sample is put to use. They
    // judge only while sampleLimitsInUse.
    LimitMatrix SampleRawDataLow{};
    LimitMatrix SampleRawDataHigh{};
    // The sample matrices hold limits derived from a sample for the live configuration: set
    // only by UseSampleLimits, cleared when another configuration replaces the live one. A
    // production test by sample deviation does not start without it. UI thread.
    bool sampleLimitsInUse = false;
    // okCount, ngCount and yieldPercent: 0 at start-up, changed only by a measured test and
    // ResetStatistics.
    TestCounters counters;
    // The high-resolution counter, its ticks per second, and its value when the last test
    // began. Tests may replace the counter with their own clock.
    std::function<int64_t()> readCounter = SteadyCounterNow;
    double counterFrequency = SteadyCounterFrequency();
    int64_t testStartCount = 0;
    // What the last test came to: its outcome, attempts and cycle time.
    TestSummary lastTest;
    // The current reference sample: filled by every sample written or imported; putting a
    // sample to use changes only its path.
    SampleRecord sampleRecord;
    // The sample whose limits are in SampleRawDataLow/High while sampleLimitsInUse, and the
    // standard they were derived with.
    std::string sampleInUse;
    TestStandard sampleStandard;
    // Local time for the names of new sample files; tests pass a fixed one.
    SampleClock sampleClock = LocalTimeNow;

    // The programming window's record sets and programProgress; they keep their contents
    // between openings of the window.
    ConfigRecordSets configRecords;

    // One reference sample's acquisition: without a configuration that has channels,
    // "请先导入测试配置，再获取样本" and no test; otherwise a test of kind Acquisition and,
    // unless the panel could not be measured or its pin self test failed (a message says so),
    // the sample written into tempSampleFolder. A failed write is shown with the file's
    // message. While a test runs the acquisition waits for its end. done runs at the end, on
    // the UI thread, every way. UI thread.
    void AcquireSample(std::function<void(const AcquisitionEnd&)> done);
    // Whenever the board's state moves (opened, brought up, gone), watcher runs on the UI
    // thread until Unwatch with the returned number.
    int WatchBoard(std::function<void()> watcher);
    void UnwatchBoard(int watch);
    // Writes NodeMatrix as a new sample of source 1 (current data) into folder (UTF-8, which
    // must exist), seeded by <workingFolder>/Config/SampleTemplate.ini and named after
    // sampleClock, moved on past names that folder already holds; sampleRecord is replaced.
    SampleFileResult WriteCurrentSample(const std::string& folder);
    // The live configuration has X and Y channels, so samples and their limits mean nodes.
    bool HasTestConfiguration() const;

    // Run tests on a worker thread of their own (the window), so the UI thread stays live;
    // otherwise StartTest runs each test to its end on the calling thread. Set before the
    // first test.
    bool testsOnWorker = false;

    // Start, the space bar, and an acquisition: clears the grid, shows "测试中",
    // disables Start, tells the view a test runs, and starts one test (TestSequence.h) of
    // kind. False, and nothing started, while a test runs: a press during a test is dropped;
    // nor is a production test judged by sample deviation without sampleLimitsInUse started:
    // kNoSampleInUseText is logged and Start disabled.
    // When the test has ended its values, counters and summary are in the station, Start
    // follows configValid and controllerReady, the view is told the test is over, and done
    // runs, all on the UI thread. A test that could not be measured leaves the grid empty.
    bool StartTest(TestKind kind, std::function<void(TestOutcome)> done = {});
    // Keep the counters in the parameters file and what judges in the judging state file, so
    // the station comes back as it was (the window; not the command line).
    bool persistState = false;

    // The window's start-up: the counters of the current shift in the records (or, without
    // records that can be read, as saved in the parameters file); the sample list's capacity
    // written when the parameters file has none; with restoreJudging, the judging state last
    // accepted restored exactly (judging.Restore), or the station left not ready with one log
    // line that says what is wrong. UI thread.
    void RestoreSavedState(bool restoreJudging);
    // Tests on the simulated board train operators: no approval needed.
    bool trainingBoard = false;
    // Who may change what (engineer actions), read from the engineer's password file in the
    // working folder's Config. Until the window loads it and sets a verifier, roles are off.
    RoleSession roles;
    // What judges and its approval: the one door for configurations and samples (Accept).
    JudgingKeeper judging;
    // The fingerprint of the station's key (KeyFingerprint), which every approval made or
    // accepted here must name. Empty until set: with roles on nothing can be approved then.
    void SetStationFingerprint(std::string fingerprint) {
        stationFingerprint_ = std::move(fingerprint);
    }
    const std::string& StationFingerprint() const { return stationFingerprint_; }
    // Whether the current role may do action: true, or false after a message box saying why.
    // UI thread.
    bool Permit(EngineerAction action);
    // Where every finished test, shift and audit event is recorded (the window; the command
    // line keeps its own). Null: nothing is.
    std::unique_ptr<Recorder> recorder;
    // Where the board is reached: "usb", "sim" or "tcp:HOST:PORT" (MakeBoardBackend's name),
    // named in every test's record.
    std::string boardSource = "usb";
    // Opens the working folder's records: Records/records.db, forwarded to [Records]
    // RecordsUrl of the parameters file when set, under [Records] StationName (the host's
    // name when missing); on the simulated board the training store, never forwarded. UI
    // thread.
    void OpenRecords();
    // Makes recorder from options, its records signed by the station's key (LoadStationKey).
    // UI thread.
    void StartRecorder(RecorderOptions options, RecordLog recordLog);
    // The station's key, which signs its records and which approvals are bound to: read from
    // the working folder's Records, or made there at the first start ("station.key";
    // "training.key" with trainingBoard). Once; a key that cannot be had is logged, and
    // records are then chained but not signed. UI thread.
    void LoadStationKey();
    // Null until LoadStationKey has one.
    std::shared_ptr<const StationKey> stationKey;
    // The serial number the next test's record carries (the window's serial field).
    std::string serial;
    // The account the next test and every change are recorded for: the station service's
    // client, as the system names it. Empty: the account this process runs under.
    std::string account;
    // The record of the test that ended last, when the station made one (with records), and
    // whether the store or its spool took it; false while only memory holds it. UI thread.
    const std::optional<TestRecord>& LastRecord() const { return lastRecord_; }
    bool LastRecordStored() const { return lastRecordStored_; }
    // Whether the records hold a PASS of serial; false without records or when they cannot
    // be read (a log line says why). UI thread.
    bool SerialPassed(const std::string& serial);
    // The record of the test that ended last, as it stands in the station now. UI thread.
    TestRecord RecordOfLastTest(bool acquisition) const;
    // The record of a test that ended with summary and nodes. Any thread while no test runs
    // but the one it describes.
    TestRecord RecordOfTest(const TestSummary& summary, const NodeValueMatrix& nodes,
                            bool acquisition) const;
    // The panel's picture after a production test that ended NG: its nodes out of limits and
    // its pin fault, as the test judged them. Null after any other end and from the start of
    // the next test. UI thread.
    const FailureMap* PanelPicture() const { return panelPicture_ ? &*panelPicture_ : nullptr; }

    // A change of configuration, sample or controller programming, for the audit with the
    // role in force. UI thread.
    void NoteChange(const std::string& change);
    // Loads the password file and the idle time ([Roles] IdleMinutes, 10 when missing) and
    // logs once how roles stand. UI thread.
    void LoadRoles();
    // Whether the station may end now: never while a test runs (a log line says why); with
    // counts on the counters only for a role that may (Permit) and after the operator answers
    // OK. UI thread.
    bool MayEnd();
    // "统计清零" (1021) pressed: refused while a test runs and for a role that may not
    // (Permit); with counts on the counters only after the operator answers OK; then
    // ResetStatistics.
    void OnResetStatisticsButton();

    // True from StartTest until its end has been handed back. UI thread.
    bool TestRunning() const { return testRunning_; }
    // Why a production test cannot start now, in the operator's words ("未导入测试配置",
    // "未连接测试板", ...), the first that applies; empty when nothing here stops one. Every
    // condition that greys Start adds its reason here. UI thread.
    std::string StartBlockedReason() const;
    // One production test on the calling thread, whatever testsOnWorker says (the CLI and
    // the tests), through StartTest; returns its outcome, Unmeasured when it did not start.
    // The controller is shown not ready during the test, and as it is afterwards.
    TestOutcome RunTest();
    // The counters and the yield back to 0, shown at once (and kept, with persistState); with
    // records a new shift starts there, and nothing is deleted.
    void ResetStatistics();
    // What NodeOutOfLimits judges against now, for the grid's colouring.
    JudgingLimits Limits() const;

    // The window's initialisation: creates "Config" and "Sample" below the working folder
    // and the temporary sample folder, each when missing. A folder that cannot be created is
    // passed over; the file operations in it report their own failure later.
    void CreateFolders();

    // Start follows StartBlockedReason: the view is told the reason (empty: Start may be
    // pressed). Every change of what the reason depends on calls this. UI thread.
    void UpdateStart();

    struct TestJob;

private:
    void Audit(std::string_view event, Role role);
    void RunJob(TestJob& job, TestDisplay& display);
    void FinishJob(const std::shared_ptr<TestJob>& job);
    bool FinishAcquisition(TestOutcome outcome, bool pinsPassed);
    void ForgetBoard();
    void BoardChanged();
    std::string ParamsFile() const;
    void BackToWait(uint64_t test);

    std::string stationFingerprint_;
    bool watching_ = false;
    bool stationKeyTried_ = false;
    // The window's search: the board is looked for again whenever it is gone or not ready.
    bool searchesForBoard_ = false;
    // The last test showed PASS: only then may "WAIT" come back.
    bool lastTestPassed_ = false;
    bool testRunning_ = false;
    std::optional<FailureMap> panelPicture_;
    // Counts the tests started, so a "WAIT" due after one never covers a later verdict.
    uint64_t testsStarted_ = 0;
    // An acquisition asked for while a test ran: it starts at that test's end.
    std::function<void(const AcquisitionEnd&)> waitingAcquisition_;
    std::vector<std::pair<int, std::function<void()>>> boardWatchers_;
    int lastWatch_ = 0;
    // The last test's pin self test passed.
    bool lastTestPinsPassed_ = false;
    std::optional<TestRecord> lastRecord_;
    bool lastRecordStored_ = false;
    // A removal reached the UI thread while the test owned the board.
    bool removedDuringTest_ = false;
    // Set by the destructor: a test under way gives up at once.
    std::atomic<bool> stopping_{false};
    std::thread worker_;
    // Cleared by the destructor, so device events that still arrive are dropped.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// ASCII case-insensitive equality, as device paths are compared.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// The operator's line about records that only memory holds: "N 条记录无法保存…".
std::string UnsavedRecordsText(size_t count);
