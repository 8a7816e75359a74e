/*
 * Keeps the window's picture of the station up to date from the service's messages and turns the
 * window's presses into requests. Welcomed, Received, Lost and Unreachable take the connection's
 * events. Received hands each message type to its own handler, which updates fields and then the
 * MirrorView. Two kinds of outstanding work are tracked. A test runs from pendingStart_, until a
 * State shows its serial, through awaitingVerdict_, until its verdict arrives. Engineer requests
 * go one at a time; pendingRequest_ names the outstanding one, and that title routes the service's
 * answer. StartBlockedReason and ActionBlockedReason fold this state into the texts the view
 * shows, and UpdateStart is called after each change that can alter them.
 */
#include "service/window/StationMirror.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

#include "programming/ProgrammingSession.h"

namespace {

constexpr const char* kNotConnectedText = "未连接测试站";
constexpr const char* kOtherDrivesText = "另一客户端正在操作";
constexpr const char* kTestRunningText = "测试进行中";
constexpr const char* kAwaitingAnswerText = "等待测试站答复";
constexpr const char* kNotStoredText = "记录未保存";
// The log line of a held serial starts with it, as at the station.
constexpr const char* kNextSerialText = "下一片序列号：";
// After a PASS the label goes back to WAIT, as at the station.
constexpr std::chrono::milliseconds kBackToWaitPeriod{3000};
// The titles of the engineer's requests, in the log and over their answers.
constexpr const char* kProgrammingTitle = "烧录文件";
constexpr const char* kReportTitle = "统计";
constexpr const char* kSamplesTitle = "样本列表";
constexpr const char* kAcquireTitle = "获取样本";
constexpr const char* kIcInfoTitle = "显示IC信息";

// Clamps a 64-bit count into int32 range: negatives become 0, and anything above 2147483647 shows
// as that maximum.
int32_t CountOf(int64_t count) {
    return static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max()));
}

const char* VerdictText(TestVerdict verdict) {
    switch (verdict) {
        case TestVerdict::Pass:
            return "PASS";
        case TestVerdict::Ng:
            return "NG";
        case TestVerdict::Sample:
            return kSampleText;
        case TestVerdict::NotMeasured:
            break;
    }
    return kUnmeasuredText;
}

Colour VerdictColour(TestVerdict verdict) {
    switch (verdict) {
        case TestVerdict::Pass:
            return kPassColour;
        case TestVerdict::Ng:
            return kNgColour;
        case TestVerdict::Sample:
            return kSampleColour;
        case TestVerdict::NotMeasured:
            break;
    }
    return kUnmeasuredColour;
}

// Strips only spaces and tabs. An all-blank input gives an empty string, which Scanned ignores.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// What the service takes as a serial; anything else would end the connection as malformed.
bool SerialFits(const std::string& serial) {
    return serial.size() <= kMaxNameBytes && std::none_of(serial.begin(), serial.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

}  // namespace

// The grid is reset in full before any check, so a malformed or empty message leaves no values, no
// out-of-limit marks and no faulty pin. kNever and kAlways set every node's bounds wide open; the
// loop below swaps them for nodes marked out of limits.
void MirrorNodeValues(const NodeValues& message, MirroredGrid& grid) {
    grid.nodes = {};
    constexpr int32_t kNever = std::numeric_limits<int32_t>::min();
    constexpr int32_t kAlways = std::numeric_limits<int32_t>::max();
    for (auto& column : grid.sampleLow) {
        column.fill(kNever);
    }
    for (auto& column : grid.sampleHigh) {
        column.fill(kAlways);
    }
    grid.flags.pinFaultX = 0;
    grid.flags.pinFaultY = 0;
    // Channels beyond the grid's fixed size are dropped, but indexing uses the message's own
    // yChannels, so a larger message still reads the right cells. Example: with 3 y channels, node
    // (2,1) is value 2*3+1=7.
    const int xCount = std::min(message.xChannels, kMatrixXChannels);
    const int yCount = std::min(message.yChannels, kMatrixYChannels);
    const auto at = [&message](int x, int y) {
        return static_cast<size_t>(x) * static_cast<size_t>(message.yChannels) +
               static_cast<size_t>(y);
    };
    // A value count that does not match xChannels times yChannels is ignored whole, leaving the
    // cleared grid.
    if (message.values.size() != static_cast<size_t>(message.xChannels) * message.yChannels) {
        return;
    }
    // Marks are optional. Without exactly one mark per value, no node counts as out of limits or
    // on a faulty pin.
    const bool marked = message.marks.size() == message.values.size();
    const auto onFaultyPin = [&](int x, int y) {
        return marked && (message.marks[at(x, y)] & kNodeOnFaultyPin) != 0;
    };
    for (int x = 0; x < xCount; ++x) {
        for (int y = 0; y < yCount; ++y) {
            grid.nodes[x][y] = message.values[at(x, y)];
            if (marked && (message.marks[at(x, y)] & kNodeOutOfLimits) != 0) {
                // Below a lower limit no value reaches.
                grid.sampleLow[x][y] = kAlways;
                grid.sampleHigh[x][y] = kNever;
            }
        }
    }
    // A faulty pin's channel is marked along its whole length; a node of a faulty row alone
    // does not make its column look faulty.
    for (int x = 0; x < xCount && grid.flags.pinFaultX == 0; ++x) {
        // A zero-length channel is never whole. The first whole column is stored 1-based, so 0
        // means none. Example: if every node in column 2 is on a faulty pin, pinFaultX becomes 3.
        bool whole = yCount > 0;
        for (int y = 0; y < yCount && whole; ++y) {
            whole = onFaultyPin(x, y);
        }
        if (whole) {
            grid.flags.pinFaultX = static_cast<uint8_t>(x + 1);
        }
    }
    // Rows are searched the same way, independently of the column found above.
    for (int y = 0; y < yCount && grid.flags.pinFaultY == 0; ++y) {
        bool whole = xCount > 0;
        for (int x = 0; x < xCount && whole; ++x) {
            whole = onFaultyPin(x, y);
        }
        if (whole) {
            grid.flags.pinFaultY = static_cast<uint8_t>(y + 1);
        }
    }
}

StationMirror::StationMirror(MirrorView& view, std::function<bool(const Message&)> send)
    : view_(view), send_(std::move(send)) {
    // Starts from the same empty grid that ClearGrid produces.
    MirrorNodeValues({}, grid_);
}

void StationMirror::Welcomed(const Welcome& welcome, const std::string& driveTaken) {
    // wasConnected is true only when this welcome replaces a live connection, as when a watcher's
    // probe takes the drive; that case is logged differently from a first connection.
    const bool wasConnected = connected_;
    connected_ = true;
    driving_ = welcome.role == ClientRole::Drive;
    driveTaken_ = driveTaken;
    // Clearing unreachableSaid_ lets the next outage log its first failure again.
    unreachableSaid_ = false;
    // The state and judging that follow the welcome are this connection's.
    state_.reset();
    // An engineer sign-in and any unanswered request belong to the old connection. Both are
    // dropped, with the reason in the log.
    DropEngineer("连接已更换");
    if (driving_) {
        log.AppendLog(wasConnected ? "已取得测试站的操作权" : "已连接测试站", 1, 1);
    } else {
        log.AppendLog(std::string("已连接测试站：") + kOtherDrivesText + "，本窗口仅显示（" +
                          driveTaken + "）",
                      1, 1);
    }
    UpdateStart();
    view_.ShowConnection();
}

void StationMirror::Received(const Message& message) {
    // Message types not tested for here are ignored.
    if (const auto* state = std::get_if<State>(&message)) {
        OnState(*state);
    } else if (const auto* judging = std::get_if<JudgingInfo>(&message)) {
        OnJudging(*judging);
    } else if (const auto* nodes = std::get_if<NodeValues>(&message)) {
        OnNodeValues(*nodes);
    } else if (const auto* line = std::get_if<LogLine>(&message)) {
        if (line->progress) {
            log.AppendProgress(line->text);
        } else {
            log.AppendLog(line->text, 0, 1);
        }
    } else if (const auto* verdict = std::get_if<VerdictEvent>(&message)) {
        ShowVerdict(*verdict, true);
    } else if (const auto* counters = std::get_if<Counters>(&message)) {
        view_.ShowCounters(CountersOf(CountOf(counters->ok), CountOf(counters->ng)));
    } else if (const auto* error = std::get_if<Error>(&message)) {
        OnError(*error);
    } else if (const auto* signIn = std::get_if<SignInResult>(&message)) {
        OnSignInResult(*signIn);
    } else if (const auto* done = std::get_if<ActionDone>(&message)) {
        OnActionDone(*done);
    } else if (const auto* list = std::get_if<SampleList>(&message)) {
        OnSampleList(*list);
    } else if (const auto* part = std::get_if<ReportText>(&message)) {
        OnReportPart(*part);
    } else if (const auto* info = std::get_if<IcInfo>(&message)) {
        OnIcInfo(*info);
    } else if (const auto* out = std::get_if<SignedOut>(&message)) {
        OnSignedOut(*out);
    }
}

void StationMirror::Lost(const std::string&) {
    // A test counts as cut short if its start was sent but not yet seen, or its verdict is still
    // awaited. For an unseen start, the pending serial becomes the one under test, so
    // EndUnmeasured can keep it for a retest.
    const bool testing = awaitingVerdict_ || pendingStart_;
    if (pendingStart_) {
        underTest_ = pendingSerial_;
    }
    connected_ = false;
    // Without state_, both blocked reasons say not connected even after the next welcome, until a
    // State arrives; OnState then treats that State as the first.
    state_.reset();
    DropEngineer("测试站连接已断开");
    if (testing) {
        EndUnmeasured("测试站已重启，本次测试未完成");
    } else {
        log.AppendLog("测试站连接已断开", 1, 1);
    }
    UpdateStart();
    view_.ShowConnection();
}

void StationMirror::Unreachable(const std::string& why) {
    connected_ = false;
    // Only the first failure of an outage is logged; Welcomed clears the flag.
    if (!unreachableSaid_) {
        unreachableSaid_ = true;
        log.AppendLog(std::string(kNotConnectedText) + "：" + why + "（每秒重试）", 1, 1);
    }
    UpdateStart();
}

void StationMirror::StartPressed() {
    // The same check the view's start state uses, so a press while blocked does nothing.
    if (!StartBlockedReason().empty()) {
        return;
    }
    const std::string serial = SerialForStart();
    // A serial the service cannot take is never sent, and no pending state changes.
    if (!SerialFits(serial)) {
        log.AppendLog("序列号不能用：最多 " + std::to_string(kMaxNameBytes) +
                          " 字节，且不含控制字符，请重新扫描",
                      1, 1);
        return;
    }
    if (!send_(StartTest{serial})) {
        log.AppendLog(std::string(kNotConnectedText) + "，未开始测试", 1, 1);
        return;
    }
    // pendingRetest_ records which serial to clear once the test starts: retest_ when one was
    // held, otherwise next_.
    pendingStart_ = true;
    pendingRetest_ = !retest_.empty();
    pendingSerial_ = serial;
    UpdateStart();
}

void StationMirror::Scanned(const std::string& serial, bool mayStartNow) {
    const std::string scanned = Trimmed(serial);
    if (scanned.empty()) {
        return;
    }
    next_ = scanned;
    // Scanned after the verdict: the panel now on the board. During a test it is the next
    // panel's, and a panel that fails keeps its own.
    if (!awaitingVerdict_) {
        retest_.clear();
    }
    view_.ShowSerials();
    // mayStartNow lets a scan start the test itself when nothing blocks it; otherwise the serial
    // is held and logged.
    if (mayStartNow && StartBlockedReason().empty()) {
        StartPressed();
        return;
    }
    log.AppendLog(std::string(kNextSerialText) + scanned + "（放好面板后按开始）", 1, 1);
}

std::string StationMirror::StartBlockedReason() const {
    // The reasons are checked in order and the first that applies is shown. An empty startBlocked
    // from the service means start is allowed.
    if (!connected_ || !state_) {
        return kNotConnectedText;
    }
    if (!driving_) {
        return kOtherDrivesText;
    }
    if (pendingStart_ || awaitingVerdict_) {
        return kTestRunningText;
    }
    // A refusal names no request: one request at a time tells whose it is.
    if (!pendingRequest_.empty()) {
        return kAwaitingAnswerText;
    }
    return state_->startBlocked;
}

std::string StationMirror::ActionBlockedReason() const {
    if (!connected_ || !state_) {
        return kNotConnectedText;
    }
    // Unlike start, engineer actions are not blocked by another client driving. They are blocked
    // whenever the station reports a test serial, even for a test this window did not start.
    if (pendingStart_ || awaitingVerdict_ || state_->testSerial) {
        return kTestRunningText;
    }
    if (!pendingRequest_.empty()) {
        return kAwaitingAnswerText;
    }
    return {};
}

bool StationMirror::RequestSignIn(const std::string& name, const std::string& password) {
    // Only the name is trimmed; the password goes exactly as typed.
    return Request(SignIn{Trimmed(name), password}, "工程师登录");
}

bool StationMirror::RequestJudging(const AcceptJudging& request) {
    return Request(request, "测试配置");
}

bool StationMirror::RequestReset() {
    return Request(ResetCounters{}, "统计清零");
}

bool StationMirror::RequestSamples() {
    return Request(QuerySamples{}, kSamplesTitle);
}

bool StationMirror::RequestAcquireSample() {
    return Request(AcquireSample{}, kAcquireTitle);
}

bool StationMirror::RequestAverage(const std::vector<std::string>& names) {
    return Request(AverageSamples{names}, "生成平均样本");
}

bool StationMirror::RequestUseSample(const UseSample& request) {
    return Request(request, "使用样本");
}

bool StationMirror::RequestProgramming(const ProgramController& request) {
    // The request is held only once it has been sent, for the question a refusal for another
    // version may raise.
    if (!Request(request, kProgrammingTitle)) {
        return false;
    }
    programming_ = request;
    return true;
}

bool StationMirror::ProgramAnyway(bool yes) {
    // The question and the held file are both taken at once, so a second answer finds neither and
    // gets the message to choose the file again.
    const bool asked = std::exchange(askingProgramAnyway_, false);
    std::optional<ProgramController> held = std::exchange(programming_, std::nullopt);
    if (!asked || !held) {
        log.AppendLog(std::string(kProgrammingTitle) + "：连接已更换，请重新选择文件", 1, 1);
        return false;
    }
    if (!yes) {
        log.AppendLog(std::string(kProgrammingTitle) + "：" + held->fileName + " 未烧录", 1, 1);
        return false;
    }
    // The resend goes through RequestProgramming and Request, which check the blocked reason
    // again.
    held->acceptVersion = true;
    return RequestProgramming(*held);
}

bool StationMirror::RequestReport(const std::string& since) {
    if (!Request(QueryReport{since}, kReportTitle)) {
        return false;
    }
    // The page is reset only after the request went out. Parts are expected from 1.
    reportPage_.clear();
    reportNext_ = 1;
    reportParts_ = 0;
    return true;
}

bool StationMirror::RequestIcInfo() {
    return Request(QueryIcInfo{}, kIcInfoTitle);
}

bool StationMirror::Request(const Message& request, std::string_view title) {
    // A file held for the question goes with any other request: the question is answered.
    programming_.reset();
    askingProgramAnyway_ = false;
    // Checked after the reset, so even a blocked request ends the held question.
    if (const std::string why = ActionBlockedReason(); !why.empty()) {
        log.AppendLog(std::string(title) + "：" + why, 1, 1);
        return false;
    }
    // The service ends a connection that sends what it cannot read: such a request stays here.
    Message read;
    // The request is turned into its own JSON and parsed back; a request that does not come back
    // is refused here, before send_.
    if (std::string error; !ParseMessage(MessageJson(request), read, error)) {
        log.AppendLog(std::string(title) + "：请求无法发送（" + error + "）", 1, 1);
        return false;
    }
    if (!send_(request)) {
        log.AppendLog(std::string(title) + "：" + kNotConnectedText, 1, 1);
        return false;
    }
    // The title is the key that OnSampleList, OnReportPart and OnIcInfo match, and that Answered
    // hands to the view.
    pendingRequest_ = title;
    UpdateStart();
    return true;
}

void StationMirror::OnSignInResult(const SignInResult& result) {
    // An answer with no request outstanding is ignored, such as one for a request dropped with an
    // earlier connection.
    if (pendingRequest_.empty()) {
        return;
    }
    if (result.accepted) {
        engineer_ = result.name;
        view_.ShowRole();
    }
    // On refusal, the service's text and waitSeconds are passed on.
    Answered(result.accepted ? "工程师 " + result.name + " 已登录" : result.text, !result.accepted,
             result.waitSeconds);
}

void StationMirror::OnSignedOut(const SignedOut& out) {
    if (engineer_.empty()) {
        return;
    }
    // Unlike a lost connection, this leaves a request under way to its answer.
    log.AppendLog("工程师 " + out.name + " 已退出登录：" + out.text, 1, 1);
    engineer_.clear();
    view_.ShowRole();
}

void StationMirror::OnActionDone(const ActionDone& done) {
    if (pendingRequest_.empty()) {
        return;
    }
    Answered(done.text, false, 0);
    // After an acquisition or an average is done, the list is asked for again so the new sample
    // shows; this starts a new request under its own title.
    if (done.action == MessageType(AcquireSample{}) ||
        done.action == MessageType(AverageSamples{})) {
        RequestSamples();
    }
}

void StationMirror::OnSampleList(const SampleList& list) {
    // A list is taken only while the list request is outstanding; a list arriving during another
    // request is dropped.
    if (pendingRequest_ != kSamplesTitle) {
        return;
    }
    EndRequest();
    view_.ShowSamples(list);
}

void StationMirror::OnReportPart(const ReportText& part) {
    if (pendingRequest_ != kReportTitle) {
        return;
    }
    // A page with a part lost or out of place would read as a whole one with less in it.
    if (part.part != reportNext_ || (reportParts_ != 0 && part.parts != reportParts_)) {
        reportPage_.clear();
        Answered("测试站发送的报告不完整（第 " + std::to_string(part.part) + " 部分）", true, 0);
        return;
    }
    reportParts_ = part.parts;
    reportPage_ += part.text;
    // reportNext_ is compared before it is incremented: with 3 parts, the page completes when part
    // 3 arrives.
    if (reportNext_++ < part.parts) {
        return;
    }
    const std::string page = std::exchange(reportPage_, {});
    EndRequest();
    log.AppendLog(std::string(kReportTitle) + "：已收到测试站的报告", 1, 1);
    view_.ShowReport(page);
}

void StationMirror::OnIcInfo(const IcInfo& info) {
    if (pendingRequest_ != kIcInfoTitle) {
        return;
    }
    EndRequest();
    view_.ShowIcInfo(info.lines);
}

void StationMirror::Answered(const std::string& text, bool refused, int waitSeconds,
                             bool otherVersion) {
    // EndRequest clears the title first, so the view's start state is updated before the answer
    // shows.
    const std::string title = EndRequest();
    // An acquisition ends with its answer: no verdict comes for it.
    if (title == kAcquireTitle && awaitingVerdict_) {
        // Counting this as a shown verdict stops an earlier PASS timer from switching the label
        // back to WAIT.
        awaitingVerdict_ = false;
        ++verdictsShown_;
        view_.ShowStatus(refused ? kUnmeasuredText : kSampleText,
                         refused ? kUnmeasuredColour : kSampleColour);
        UpdateStart();
    }
    log.AppendLog(refused ? title + "被拒绝：" + text : "测试站：" + text, 1, 1);
    // Refused for another version only because the request did not accept one: asked.
    if (otherVersion && title == kProgrammingTitle && programming_ &&
        !programming_->acceptVersion) {
        askingProgramAnyway_ = true;
        // The service's note that the request did not accept it is what the question asks.
        const size_t note = text.rfind("；");
        view_.AskProgramAnyway(text.substr(0, note) + "\n" +
                               std::string(programming::kProgramAnyway));
        return;
    }
    // Any other answer ends the held file's chance to be resent.
    programming_.reset();
    view_.ShowAnswer(title, text, refused, waitSeconds);
}

std::string StationMirror::EndRequest() {
    std::string title = std::exchange(pendingRequest_, {});
    UpdateStart();
    return title;
}

void StationMirror::DropEngineer(std::string_view why) {
    programming_.reset();
    askingProgramAnyway_ = false;
    // A pending request is logged as unanswered and cleared, so a late answer to it is ignored.
    if (!pendingRequest_.empty()) {
        log.AppendLog(std::string(why) + "，" + pendingRequest_ + "未收到答复", 1, 1);
        pendingRequest_.clear();
    }
    if (!engineer_.empty()) {
        log.AppendLog(std::string(why) + "，工程师 " + engineer_ + " 需重新登录", 1, 1);
        engineer_.clear();
        view_.ShowRole();
    }
}

std::string StationMirror::ConnectionLine() const {
    if (!connected_) {
        return kNotConnectedText;
    }
    std::string line = "测试站";
    if (state_ && !state_->station.empty()) {
        line += " " + state_->station;
    }
    if (state_ && state_->training) {
        line += "（培训）";
    }
    line += driving_ ? "：本窗口操作" : std::string("：仅显示，") + kOtherDrivesText;
    if (!judging_.engineer.empty()) {
        line += "；批准：" + judging_.engineer;
    }
    return line;
}

std::string StationMirror::TitleSuffix() const {
    std::string suffix;
    if (state_ && state_->training) {
        suffix += " — 模拟测试板（演示与培训，非真实测试）";
    }
    if (!connected_) {
        return suffix + " — " + kNotConnectedText;
    }
    if (!judging_.configName.empty()) {
        suffix += " — 配置：" + judging_.configName;
        // A criterion of 0 names the limits of the test values; any other value names the sample
        // file.
        suffix += judging_.criterion == 0 ? " — 判定依据：测试值上下限范围"
                                          : " — 判定依据：样本偏差（" + judging_.sampleName + "）";
    }
    if (!judging_.ready) {
        suffix += " — 未就绪";
    }
    return suffix;
}

void StationMirror::OnState(const State& state) {
    // first is true for the first State after a welcome or a loss, since both reset state_.
    const bool first = !state_;
    state_ = state;
    view_.ShowCounters(CountersOf(CountOf(state.counters.ok), CountOf(state.counters.ng)));
    if (state.testSerial) {
        // A test's state ends before its verdict comes: one while a verdict is awaited is the
        // same test (a watcher that took the drive over mid-test keeps showing it).
        if (!awaitingVerdict_) {
            TestStarted(*state.testSerial);
        }
    } else if (first) {
        // What came between two connections: the verdict of a test this window did not see
        // end, or none. A verdict this window has shown already is an earlier test's: it says
        // nothing of the test the connection lost.
        if (state.lastTest && state.lastTest != lastSeen_) {
            ShowVerdict(*state.lastTest, false);
        } else if (awaitingVerdict_) {
            EndUnmeasured("测试已结束，本窗口未收到其结果");
        }
    }
    UpdateStart();
    view_.ShowConnection();
}

void StationMirror::OnJudging(const JudgingInfo& judging) {
    // Both changes are measured against the previous judging, before it is replaced.
    const bool configChanged = judging.configText != judging_.configText;
    const bool criterionChanged = judging.criterion != judging_.criterion;
    judging_ = judging;
    // The grid only tells 0 apart from any other criterion.
    grid_.criterion = judging.criterion == 0 ? 0 : 1;
    if (configChanged) {
        TestConfig config{};
        uint8_t errorLine = 0;
        std::istringstream text(judging.configText);
        // An empty config text is not parsed and gives an empty configuration. A parse failure
        // also falls back to empty, after logging the failing line.
        if (!judging.configText.empty() && !ReadTestConfigText(text, config, errorLine)) {
            log.AppendLog("测试配置无法显示：" + judging.configName + " 第 " +
                              std::to_string(errorLine) + " 行",
                          1, 1);
            config = {};
        }
        grid_.config = config;
        // Values measured under another configuration are not shown under this one.
        ClearGrid();
        view_.RebuildGrid();
    } else if (criterionChanged && valuesShown_) {
        view_.ShowNodeValues();
    }
    view_.ShowConnection();
}

void StationMirror::OnNodeValues(const NodeValues& nodes) {
    valuesShown_ = true;
    MirrorNodeValues(nodes, grid_);
    view_.ShowNodeValues();
}

void StationMirror::OnError(const Error& error) {
    // An error while a request is outstanding is taken as that request's refusal; an OtherVersion
    // code can raise the program-anyway question.
    if (!pendingRequest_.empty()) {
        Answered(error.text, true, 0, error.code == ErrorCode::OtherVersion);
        return;
    }
    // With no request outstanding, an error while a start is pending refuses that start.
    if (pendingStart_) {
        pendingStart_ = false;
        log.AppendLog("未开始测试：" + error.text, 1, 1);
    } else {
        log.AppendLog("测试站：" + error.text, 1, 1);
    }
    UpdateStart();
}

void StationMirror::TestStarted(const std::string& serial) {
    if (pendingStart_) {
        (pendingRetest_ ? retest_ : next_).clear();
        pendingStart_ = false;
    }
    awaitingVerdict_ = true;
    keepJudgingInView_ = false;
    underTest_ = serial;
    // The station empties its log as a test starts.
    log.Clear();
    ClearGrid();
    view_.ShowStatus(kTestingText, kTestingColour);
    view_.ShowSerials();
}

void StationMirror::ShowVerdict(const VerdictEvent& verdict, bool announced) {
    awaitingVerdict_ = false;
    pendingStart_ = false;
    lastSeen_ = verdict;
    // The timer captures this count. If another verdict or unmeasured end is counted in the
    // meantime, or a test is awaited, WAIT is not shown.
    const uint64_t shown = ++verdictsShown_;
    keepJudgingInView_ = verdict.verdict == TestVerdict::Ng;
    // An unstored verdict shows the not-stored text in the NG colour, whatever the verdict itself
    // was.
    if (!verdict.stored) {
        view_.ShowStatus(kNotStoredText, kNgColour);
    } else {
        view_.ShowStatus(VerdictText(verdict.verdict), VerdictColour(verdict.verdict));
    }
    if (verdict.verdict == TestVerdict::NotMeasured) {
        ClearGrid();
    }
    if (verdict.stored && verdict.verdict == TestVerdict::Pass) {
        view_.PostAfter(kBackToWaitPeriod, [this, shown] {
            if (shown == verdictsShown_ && !awaitingVerdict_) {
                view_.ShowStatus("WAIT", kWaitColour);
            }
        });
    }
    underTest_ = verdict.serial;
    std::string line =
        (announced ? "" : "测试站上次测试：") +
        (verdict.serial.empty() ? std::string() : "序列号：" + verdict.serial + "，") +
        VerdictText(verdict.verdict);
    if (!verdict.stored) {
        line += "，" + std::string(kNotStoredText);
    }
    log.AppendLog(line, 1, 1);
    // NG and unmeasured panels stay on the board, so the driver keeps their serial in retest_; a
    // scan made after the verdict clears it.
    const bool onBoard =
        verdict.verdict == TestVerdict::Ng || verdict.verdict == TestVerdict::NotMeasured;
    if (announced && driving_ && onBoard && !verdict.serial.empty()) {
        retest_ = verdict.serial;
        log.AppendLog("再按开始仍测 " + verdict.serial +
                          (next_.empty() ? std::string("；换面板请先扫描其序列号")
                                         : "；下一片 " + next_ + " 已保留，换面板请重新扫描"),
                      1, 1);
    }
    view_.ShowSerials();
    UpdateStart();
}

void StationMirror::EndUnmeasured(const std::string& line) {
    awaitingVerdict_ = false;
    pendingStart_ = false;
    ++verdictsShown_;
    keepJudgingInView_ = false;
    view_.ShowStatus(kUnmeasuredText, kUnmeasuredColour);
    ClearGrid();
    log.AppendLog(line, 1, 1);
    // The panel is still on the board.
    if (driving_ && !underTest_.empty()) {
        retest_ = underTest_;
    }
    view_.ShowSerials();
}

void StationMirror::ClearGrid() {
    // valuesShown_ false keeps OnJudging from redrawing values that are gone.
    valuesShown_ = false;
    MirrorNodeValues({}, grid_);
    view_.ClearNodeValues();
}

void StationMirror::UpdateStart() {
    // Called after every change to connection, test or request state, so the view's start control
    // always shows the current reason, or none.
    view_.ShowStartState(StartBlockedReason());
}
