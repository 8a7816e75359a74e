#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Colour.h"
#include "base/StatusLog.h"
#include "config/TestConfig.h"
#include "controller/SelfTest.h"
#include "engine/NodeMatrix.h"
#include "engine/ResultDisplay.h"
#include "service/protocol/Messages.h"

// What the client window shows: told what changed, it draws it from the mirror. UI thread.
class MirrorView {
public:
    virtual ~MirrorView() = default;

    // The status label's text and background.
    virtual void ShowStatus(std::string_view text, Colour background) = 0;
    // Start (the space bar and scans with it) may be pressed when blockedReason is empty;
    // otherwise it is greyed with the reason on its face.
    virtual void ShowStartState(std::string_view blockedReason) = 0;
    virtual void ShowCounters(const TestCounters& counters) = 0;
    // The grid's columns and rows follow the mirror's configuration; every cell empty.
    virtual void RebuildGrid() = 0;
    // The cells follow the mirror's node values and marks again.
    virtual void ShowNodeValues() = 0;
    // Every cell empty.
    virtual void ClearNodeValues() = 0;
    // The serial Start tests next and the one of the panel tested last.
    virtual void ShowSerials() = 0;
    // Which station, how this window is connected to it and what judges.
    virtual void ShowConnection() = 0;
    // Runs call on the UI thread once delay has passed, unless the view is gone by then.
    virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> call) = 0;
    // The engineer signed in over this window's connection changed (StationMirror::Engineer).
    // A view without the engineer's items may leave this and ShowAnswer as they are.
    virtual void ShowRole() {}
    // The service answered the window's engineer request (its title, "工程师登录" and the
    // like): done, text saying what, or refused, text saying why. waitSeconds: a refused
    // sign-in's back-off.
    virtual void ShowAnswer(std::string_view /*title*/, std::string_view /*text*/, bool /*refused*/,
                            int /*waitSeconds*/) {}
    // The service's samples, as it listed them at the window's request.
    virtual void ShowSamples(const SampleList& /*list*/) {}
    // The report page the window asked for, whole (HTML).
    virtual void ShowReport(std::string_view /*page*/) {}
    // The station's controller as the service read it (显示IC信息): IcInfo's lines.
    virtual void ShowIcInfo(const std::vector<std::string>& /*lines*/) {}
    // The service would not program a file saved for another version of the controller;
    // question asks whether to program it anyway, and StationMirror::ProgramAnyway takes the
    // answer. The window's thread must not wait for it.
    virtual void AskProgramAnyway(std::string_view /*question*/) {}
};

// What the grid reads, in the form the station's own grid model reads its station: the
// configuration the service judges by, the node values it sent, and its judging. Judged by
// the configuration's limits (criterion 0) the grid colours each cell by that rule, as the
// station's grid does; judged by a sample, whose limits stay with the service, each node the
// service marked out of limits gets limits no value meets and every other node limits every
// value meets. The pin-fault flags name the first X and Y channel the service marked whole.
struct MirroredGrid {
    TestConfig config;
    int32_t criterion = 0;
    LimitMatrix sampleLow{};
    LimitMatrix sampleHigh{};
    SelfTestFlags flags;
    bool unjudged = false;
    NodeValueMatrix nodes{};
};

// The node values and marks of message into grid (its values, the limits standing for the
// marks and the pin-fault flags); channels beyond the 32 x 52 matrix are left out. Empty
// marks (nothing judged yet) put no node out of limits and no pin at fault.
void MirrorNodeValues(const NodeValues& message, MirroredGrid& grid);

// The station as the client window shows it, from what the service sends and what happens to
// the connection; and what the window asks of the service. Starts go out as start-tests and
// the verdict shown is always the service's: a test the connection lost ends 未测, never PASS,
// and a verdict whose record was not stored never reads PASS. UI thread only.
class StationMirror {
public:
    // view outlives the mirror. send hands a message to the service and says whether it was
    // taken (StationClient::Send); it must not block.
    StationMirror(MirrorView& view, std::function<bool(const Message&)> send);

    // The connection's events (StationClient's callbacks, on the UI thread).
    void Welcomed(const Welcome& welcome, const std::string& driveTaken);
    void Received(const Message& message);
    void Lost(const std::string& why);
    void Unreachable(const std::string& why);

    // Start or a fresh press of the space bar: tests SerialForStart (which may be empty).
    void StartPressed();
    // A scan, or a serial typed and ended with Enter. mayStartNow: no question is open in the
    // window; then, when Start may be pressed, the panel is tested, otherwise its serial is
    // held for the next panel. An empty serial is ignored.
    void Scanned(const std::string& serial, bool mayStartNow);

    // The engineer's requests, one at a time, answered by the service in turn: a sign-in
    // (the password goes to the service only), a configuration and sample to judge by, the
    // counters back to 0. False, said in the log, when the request cannot go now
    // (ActionBlockedReason) or the service would not read it; nothing is sent then.
    bool RequestSignIn(const std::string& name, const std::string& password);
    bool RequestJudging(const AcceptJudging& request);
    bool RequestReset();
    // The service's sample folder: its list, a sample acquired on the board, the average of
    // named samples, judging by one. A sample written is followed by the list asked anew.
    bool RequestSamples();
    bool RequestAcquireSample();
    bool RequestAverage(const std::vector<std::string>& names);
    bool RequestUseSample(const UseSample& request);
    // The station's controller programmed with the file of request. Refused for another version
    // or build of the controller, the view is asked (AskProgramAnyway) and the file is held
    // until ProgramAnyway answers, the connection changes or another request goes.
    bool RequestProgramming(const ProgramController& request);
    // The engineer's answer: yes sends the held file again, accepting its version; no drops it.
    // False when nothing went (no, nothing held, or the request could not go).
    bool ProgramAnyway(bool yes);
    // The report page of the records since since (empty: all), shown once all its parts came.
    bool RequestReport(const std::string& since);
    // The station controller's information header and object table, shown once they came.
    bool RequestIcInfo();
    // Why an engineer's request cannot go now; empty when it can.
    std::string ActionBlockedReason() const;
    // The engineer signed in over this connection; empty for the operator. The rights end
    // with the connection, so every welcome starts as the operator, and when the service signs
    // the engineer out (SignedOut).
    const std::string& Engineer() const { return engineer_; }

    // Why Start is greyed now; empty when it may be pressed.
    std::string StartBlockedReason() const;
    const std::string& SerialForStart() const { return retest_.empty() ? next_ : retest_; }
    const std::string& SerialUnderTest() const { return underTest_; }
    bool Driving() const { return connected_ && driving_; }
    // The service's last state since the welcome; empty before it.
    const std::optional<State>& ServiceState() const { return state_; }
    // The last verdict ended NG: the log keeps the judging's line in view.
    bool KeepJudgingInView() const { return keepJudgingInView_; }
    const MirroredGrid& Grid() const { return grid_; }

    // "当前：本窗口操作测试站 NAME", or watching, or not connected; the approving engineer.
    std::string ConnectionLine() const;
    // What the window's title adds: the configuration and criterion, or "未就绪"; training.
    std::string TitleSuffix() const;

    // The station's log as the service sent it, and the window's own lines.
    StatusLog log;

private:
    void OnState(const State& state);
    void OnJudging(const JudgingInfo& judging);
    void OnNodeValues(const NodeValues& nodes);
    void OnError(const Error& error);
    void OnSignInResult(const SignInResult& result);
    void OnActionDone(const ActionDone& done);
    void OnSampleList(const SampleList& list);
    void OnReportPart(const ReportText& part);
    void OnIcInfo(const IcInfo& info);
    void OnSignedOut(const SignedOut& out);
    // The answer to the request awaited: done or refused with text; otherVersion: refused for
    // a controller file of another version, which the engineer may accept.
    void Answered(const std::string& text, bool refused, int waitSeconds,
                  bool otherVersion = false);
    // No request waits any more; returns the title of the one that did.
    std::string EndRequest();
    bool Request(const Message& request, std::string_view title);
    // Rights and an unanswered request end with the connection.
    void DropEngineer(std::string_view why);
    void TestStarted(const std::string& serial);
    // announced: the event of a test that just ended, not a welcome's last test.
    void ShowVerdict(const VerdictEvent& verdict, bool announced);
    // The status of a test whose verdict this window will never learn.
    void EndUnmeasured(const std::string& line);
    void ClearGrid();
    void UpdateStart();

    MirrorView& view_;
    std::function<bool(const Message&)> send_;

    bool connected_ = false;
    bool driving_ = false;
    std::string driveTaken_;
    // Said once per run of failed attempts.
    bool unreachableSaid_ = false;
    std::optional<State> state_;
    JudgingInfo judging_;
    // The verdict last shown or known, so a welcome's last test is shown only when it is news.
    std::optional<VerdictEvent> lastSeen_;
    // A start-test sent that neither a test nor a refusal has answered yet.
    bool pendingStart_ = false;
    bool pendingRetest_ = false;
    std::string pendingSerial_;
    // A test under way whose verdict has not come.
    bool awaitingVerdict_ = false;
    // Counts the statuses shown after verdicts, so a late return to WAIT never covers a newer.
    uint64_t verdictsShown_ = 0;
    bool keepJudgingInView_ = false;
    // The engineer's request sent that the service has not answered yet: its title; empty
    // while none waits.
    std::string pendingRequest_;
    std::string engineer_;
    // The file of the programming asked last, until the service answers it or, refused for
    // another version, the engineer answers whether to program it anyway.
    std::optional<ProgramController> programming_;
    bool askingProgramAnyway_ = false;
    // The report's parts come in order: the page so far, the part that comes next and how many
    // the first said there are.
    std::string reportPage_;
    int reportNext_ = 1;
    int reportParts_ = 0;

    std::string next_;
    // The panel that ended NG or unmeasured, tested again by Start until a scan replaces it.
    std::string retest_;
    std::string underTest_;

    MirroredGrid grid_;
    // The grid shows node values (a cleared grid shows none, not zeros).
    bool valuesShown_ = false;
};
