/*
 * Connects the clients of server_ to one Station. RequestReceived runs on the server's side and
 * turns each request into a call posted to loop_, the station's own thread, or to queries_ for
 * reads of the record store and the sample folder; answers are sent later from those calls. The
 * station reports back through its view callbacks (ShowStartState, ShowTestRunning, ShowNodeValues
 * and PostToUi), which become state broadcasts that are sent only when something has changed. Log
 * lines are broadcast and kept in a bounded list for each new client's welcome. Start must succeed
 * before any request is served, and Stop joins every thread before the station is destroyed.
 */
#include "service/daemon/StationService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "controller/ObjectTable.h"
#include "judging/Judging.h"
#include "programming/ProgrammingSession.h"
#include "records/RecordChain.h"
#include "records/RecordReport.h"
#include "records/Recorder.h"
#include "records/TestRecord.h"
#include "roles/EngineerKeys.h"
#include "samples/SampleClock.h"

namespace {

// The station's words for what it refused while a test runs.
constexpr const char* kTestRunningText = "测试进行中";
// Sent by WhyNot when roles are on and the request comes from any client other than the signed-in
// engineer's.
constexpr const char* kSignInFirstText = "请先以工程师身份登录";
// Used both as the refusal RequestReceived sends during programming and as the start block
// PublishState shows while programming_ is set.
constexpr const char* kProgrammingText = "正在烧录控制器";
// Why the station signed an engineer out.
constexpr const char* kIdleSignedOutText = "空闲超时，已回到操作员";
constexpr const char* kRolesChangedText = "工程师信息已更改，已回到操作员";
// How often the idle time of a signed-in engineer is looked at: a client learns of it within.
constexpr std::chrono::seconds kSignInCheckPeriod{1};
// Folders of accepted files at most (one per acceptance, older ones removed once replaced).
constexpr int kMaxAcceptFolders = 1000;
// The log a welcome sends: the newest lines, within both bounds.
constexpr std::size_t kMaxLogLines = 200;
// Whichever bound is reached first trims the list: 200 short lines, or fewer lines if they are
// long enough to pass 64 KiB.
constexpr std::size_t kMaxLogBytes = 64 * 1024;

// Who the client is in records and audit lines: its account's name, or its number when the
// system has no name for it (never empty, which the station would take for its own account).
std::string AccountName(const PeerAccount& account) {
    // An account with no name and uid 1000 is given as "uid 1000".
    return account.name.empty() ? "uid " + std::to_string(account.uid) : account.name;
}

// A file's last write as the sample list gives it: UTC to the second, "2026-12-01T08:00:00Z".
std::string UtcText(std::filesystem::file_time_type time) {
    // Floored to whole seconds before being split into a date and a time of day, so 08:00:00.7
    // prints as 08:00:00.
    const auto utc =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
    const auto days = std::chrono::floor<std::chrono::days>(utc);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss clock(utc - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string FileNameOf(const std::string& path) {
    return Utf8FromPath(PathFromUtf8(path).filename());
}

// Unmeasured, and any value outside the switch, becomes NotMeasured.
TestVerdict VerdictOf(TestOutcome outcome) {
    switch (outcome) {
        case TestOutcome::Pass:
            return TestVerdict::Pass;
        case TestOutcome::Ng:
            return TestVerdict::Ng;
        case TestOutcome::Unmeasured:
            break;
    }
    return TestVerdict::NotMeasured;
}

}  // namespace

// The station is given this object as its view, so its Show calls come back here. State is
// persisted except for a transient training run, and tests run on the station's worker thread.
StationService::StationService(StationServiceOptions options, HidBackend& backend, Sleeper& sleeper)
    : options_(std::move(options)) {
    StationView& view = *this;
    station_ =
        std::make_unique<Station>(view, backend, sleeper, Utf8FromPath(options_.stateFolder));
    Station& station = *station_;
    station.boardSource = options_.boardSource;
    station.trainingBoard = options_.training;
    station.persistState = !(options_.training && options_.transient);
    station.testsOnWorker = true;
    if (!options_.anchorFolder.empty()) {
        station.roles.SetAnchorFolder(options_.anchorFolder);
    }
}

StationService::~StationService() {
    Stop();
}

// The order matters. The log listener is set before the recorder starts so the recorder's lines
// reach clients, and state is published before the server starts so the first welcome already has
// it. On each failure the listener is cleared again, because it refers to this object and to
// server_.
bool StationService::Start(std::string& error) {
    Station& station = *station_;
    station.CreateFolders();
    station.log.SetLineListener([this](const std::string& line, bool progress) {
        // The test's worker and the records' threads log too; only the station's own thread
        // speaks for the request under way.
        if (capturer_.load() == std::this_thread::get_id()) {
            // Lines said on this thread while LoggedDuring runs are joined with a separator, so
            // they can become the text of a refusal.
            captured_ += (captured_.empty() ? "" : "；") + line;
        }
        const LogLine logged{line, progress};
        // The line is kept for later welcomes through the callback given to Broadcast, not by
        // calling KeepLogLine here.
        server_.Broadcast(logged, [this, logged] { KeepLogLine(logged); });
    });
    const std::string name =
        options_.stationName.empty() ? DefaultStationName() : options_.stationName;
    RecorderOptions records =
        options_.training
            ? TrainingRecorderOptions(Utf8FromPath(options_.stateFolder), name)
            : DefaultRecorderOptions(Utf8FromPath(options_.stateFolder), name, options_.recordsUrl);
    // A training store replaces the recorder's database, and its spool is placed next to that
    // store.
    if (options_.training && !options_.trainingStore.empty()) {
        records.databasePath = options_.trainingStore;
        records.spoolFolder =
            Utf8FromPath(PathFromUtf8(options_.trainingStore).parent_path() / "spool");
    }
    station.StartRecorder(
        records, [&station](const std::string& line) { station.log.AppendLog(line, 1, 1); });
    storePath_ = station.recorder->options().databasePath;
    sampleFolder_ = PathFromUtf8(station.tempSampleFolder);
    station.LoadRoles();
    if (options_.engineerIdle.count() > 0) {
        station.roles.SetIdleTimeout(options_.engineerIdle);
    }
    if (station.persistState) {
        station.RestoreSavedState(!options_.trainingJudging);
    }
    if (options_.training && options_.trainingJudging) {
        const AcceptJudging& files = *options_.trainingJudging;
        // Training judging goes through the same path as an engineer's accepted files. If it is
        // refused, start fails with that text in error.
        error = KeepAndAccept(files, "导入测试配置 " + files.configName);
        if (!error.empty()) {
            station.log.SetLineListener({});
            return false;
        }
    }
    PublishState();
    ShowJudging();
    if (!server_.Start(options_.server, error)) {
        station.log.SetLineListener({});
        return false;
    }
    // Set before the threads start, so Stop always has threads to join.
    started_ = true;
    thread_ = std::thread([this] {
        // The station's start-up runs on the loop's thread before any posted call.
        station_->OnShowWindow();
        loop_.Run();
    });
    queryThread_ = std::thread([this] { queries_.Run(); });
    return true;
}

// The server is stopped first so no new request posts anything, then the loop and the query thread
// are joined. The unsealer is joined last; a result it posts after the loop stopped is never run.
// The listener is cleared before the station goes, since the station's destructor may still log.
void StationService::Stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    server_.Stop();
    loop_.Stop();
    thread_.join();
    queries_.Stop();
    queryThread_.join();
    if (unsealer_.joinable()) {
        unsealer_.join();
    }
    station_->log.SetLineListener({});
    // The station's destructor ends a test under way and its recorder stores what it holds.
    station_.reset();
}

std::vector<Message> StationService::ClientWelcomed(const ClientIdentity&) {
    // The station's past first: a client that reads up to the state and judging has read it,
    // and what it prints after them is what happened since.
    std::vector<Message> first(log_.begin(), log_.end());
    // Node values are sent only once a picture has been broadcast.
    if (nodes_) {
        first.emplace_back(*nodes_);
    }
    // Welcomes run on the server's side while PublishState and ShowJudging run on the loop, so
    // state_ and judging_ are read under this lock.
    const std::lock_guard lock(stateMutex_);
    first.emplace_back(state_);
    first.emplace_back(judging_);
    return first;
}

// Three progress lines in a row leave only the last. Bytes are kept in step, and lines are dropped
// from the front until both bounds hold.
void StationService::KeepLogLine(const LogLine& line) {
    // A progress line stands for the step under way, as it does in a client's log.
    if (line.progress && !log_.empty() && log_.back().progress) {
        logBytes_ -= log_.back().text.size();
        log_.pop_back();
    }
    log_.push_back(line);
    logBytes_ += line.text.size();
    while (log_.size() > kMaxLogLines || logBytes_ > kMaxLogBytes) {
        logBytes_ -= log_.front().text.size();
        log_.pop_front();
    }
}

// Returns at once without an answer: the posted calls send their own answers to client.id. The
// only answer returned here is the refusal made during programming.
std::vector<Message> StationService::RequestReceived(const ClientIdentity& client,
                                                     const Message& request) {
    // A controller being programmed is neither tested (either kind of test) nor read.
    const bool onController = std::holds_alternative<StartTest>(request) ||
                              std::holds_alternative<AcquireSample>(request) ||
                              std::holds_alternative<QueryIcInfo>(request);
    // programmingAsked_ is raised here, on the server's side, when the request arrives. So a
    // start-test that arrives after a program request, but before that request has run, is already
    // refused.
    if (onController && programmingAsked_ > 0) {
        return {Error{ErrorCode::Refused, kProgrammingText}};
    }
    if (const auto* start = std::get_if<StartTest>(&request)) {
        loop_.Post([this, client, serial = start->serial] { OnStartTest(client, serial); });
    } else if (const auto* signIn = std::get_if<SignIn>(&request)) {
        loop_.Post([this, client, signIn = *signIn] { OnSignIn(client, signIn); });
    } else if (const auto* accept = std::get_if<AcceptJudging>(&request)) {
        loop_.Post([this, client, accept = *accept] { OnAcceptJudging(client, accept); });
    } else if (std::holds_alternative<ResetCounters>(request)) {
        loop_.Post([this, client] { OnResetCounters(client); });
    } else if (const auto* query = std::get_if<QuerySummary>(&request)) {
        // Record queries capture only the client's number and run on the query thread, so a long
        // report does not hold up tests.
        queries_.Post([this, id = client.id, since = query->since] { AnswerSummary(id, since); });
    } else if (std::holds_alternative<AcquireSample>(request)) {
        loop_.Post([this, client] { OnAcquireSample(client); });
    } else if (std::holds_alternative<QuerySamples>(request)) {
        queries_.Post([this, id = client.id] { AnswerSamples(id); });
    } else if (const auto* average = std::get_if<AverageSamples>(&request)) {
        loop_.Post([this, client, average = *average] { OnAverageSamples(client, average); });
    } else if (const auto* use = std::get_if<UseSample>(&request)) {
        loop_.Post([this, client, use = *use] { OnUseSample(client, use); });
    } else if (const auto* program = std::get_if<ProgramController>(&request)) {
        ++programmingAsked_;
        loop_.Post([this, client, program = *program] {
            const Message answer = OnProgramController(client, program);
            // Ended before the answer goes: a start-test that follows it is not refused.
            --programmingAsked_;
            server_.SendTo(client.id, answer);
        });
    } else if (const auto* report = std::get_if<QueryReport>(&request)) {
        queries_.Post([this, id = client.id, since = report->since] { AnswerReport(id, since); });
    } else if (std::holds_alternative<QueryIcInfo>(request)) {
        loop_.Post([this, id = client.id] { AnswerIcInfo(id); });
    }
    return {};
}

void StationService::ClientLeft(const ClientIdentity& client, const std::string&) {
    // The account name is computed now, while the client's identity is still at hand.
    loop_.Post([this, id = client.id, account = AccountName(client.account)] {
        // A sign-in still unsealing for this client will sign out as soon as it succeeds.
        if (id == signingInClient_) {
            signInClientLeft_ = true;
        }
        if (id == engineer_.client) {
            engineer_ = {};
            station_->account = account;
            station_->roles.SignOut();
        }
    });
}

void StationService::Refuse(uint64_t client, const std::string& text) {
    server_.SendTo(client, Error{ErrorCode::Refused, text});
}

// Only lines said on this thread while call runs are gathered, because capturer_ names this
// thread. The gathered text is returned and captured_ is left empty.
std::string StationService::LoggedDuring(const std::function<void()>& call) {
    captured_.clear();
    capturer_ = std::this_thread::get_id();
    call();
    capturer_ = std::thread::id();
    return std::exchange(captured_, {});
}

void StationService::OnStartTest(const ClientIdentity& client, const std::string& serial) {
    Station& station = *station_;
    if (station.TestRunning()) {
        Refuse(client.id, kTestRunningText);
        return;
    }
    station.serial = serial;
    // Set before StartTest, so the test's record and audit lines name this client's account.
    station.account = AccountName(client.account);
    bool started = false;
    const std::string why = LoggedDuring([&] {
        // Runs when the test ends. Only a result other than Pass carries the record's reason. The
        // verdict is broadcast before PublishState, which ShowTestRunning left to this callback.
        started = station.StartTest(TestKind::Production, [this, serial](TestOutcome outcome) {
            VerdictEvent verdict{serial, VerdictOf(outcome), {}, station_->LastRecordStored()};
            if (const auto& record = station_->LastRecord();
                record && outcome != TestOutcome::Pass) {
                verdict.reason = record->reason;
            }
            lastTest_ = verdict;
            // The panel's picture: which nodes judged it NG, which pins are faulty.
            if (outcome == TestOutcome::Ng) {
                ShowNodeValues();
            }
            server_.Broadcast(verdict);
            PublishState();
        });
    });
    if (!started) {
        // If StartTest logged nothing, the station's current start block is sent instead.
        Refuse(client.id, why.empty() ? station.StartBlockedReason() : why);
    }
}

void StationService::OnSignIn(const ClientIdentity& client, const SignIn& request) {
    Station& station = *station_;
    station.account = AccountName(client.account);
    // One sign-in at a time across all clients; the refusal suggests waiting 1 second.
    if (signingInClient_ != 0) {
        server_.SendTo(client.id,
                       SignInResult{false, request.name, "另一登录正在进行，请稍后再试", 1});
        return;
    }
    // PrepareSignIn applies the back-off. Only an allowed ticket carries the stored record to
    // unseal.
    RoleSession::SignInTicket ticket = station.roles.PrepareSignIn(request.name);
    if (!ticket.decision.allowed) {
        const auto wait = static_cast<int>(station.roles.SignInWait().count());
        server_.SendTo(client.id, SignInResult{false, request.name, ticket.decision.message, wait});
        return;
    }
    signingInClient_ = client.id;
    signInClientLeft_ = false;
    // Joined before a new thread is made. Since signingInClient_ was 0, any earlier unsealer has
    // finished or is only posting its result.
    if (unsealer_.joinable()) {
        unsealer_.join();
    }
    // The derivation takes a noticeable moment; the station's thread goes on meanwhile.
    unsealer_ = std::thread([this, client, name = request.name, password = request.password,
                             record = std::move(ticket.record)] {
        // Unsealing runs off the loop, and its result is posted back, so roles and engineer_
        // change only on the station's thread.
        std::optional<EngineerSecret> secret = UnsealEngineerSecret(record, password);
        loop_.Post([this, client, name, secret = std::move(secret)]() mutable {
            signingInClient_ = 0;
            Station& station = *station_;
            station.account = AccountName(client.account);
            // Counted and audited even when the client left meanwhile, so leaving does not
            // dodge the back-off.
            const RoleDecision decision = station.roles.FinishSignIn(name, std::move(secret));
            // The station has one engineer: one signed in at another client is no more.
            if (decision.allowed && engineer_.client != 0 && engineer_.client != client.id) {
                server_.SendTo(engineer_.client,
                               SignedOut{engineer_.name, "另一客户端以工程师 " + name + " 登录"});
                engineer_ = {};
            }
            // The client left while the password was checked: a successful sign-in is ended at
            // once, so no engineer is left without a client.
            if (decision.allowed && signInClientLeft_) {
                station.roles.SignOut();
            } else if (decision.allowed) {
                engineer_ = {client.id, name, AccountName(client.account)};
                if (!watchingSignIn_) {
                    WatchSignIn();
                }
            }
            // The wait is sent only with a refusal; a success carries 0.
            const auto wait = static_cast<int>(station.roles.SignInWait().count());
            server_.SendTo(client.id, SignInResult{decision.allowed, name,
                                                   decision.allowed ? "" : decision.message,
                                                   decision.allowed ? 0 : wait});
        });
    });
}

bool StationService::MayAct(const ClientIdentity& client, EngineerAction action,
                            std::string_view request) {
    const std::string why = WhyNot(client, action, request);
    if (!why.empty()) {
        Refuse(client.id, why);
    }
    return why.empty();
}

// station.account is swapped to the engineer's account just for the CurrentRole call, whose idle
// sign-out may write an audit line, and is then restored.
void StationService::CheckSignIn() {
    Station& station = *station_;
    if (engineer_.client == 0) {
        return;
    }
    // The idle time's audit line names the engineer's client.
    const std::string account = std::exchange(station.account, engineer_.account);
    const bool signedIn = station.roles.CurrentRole() == Role::Engineer;
    station.account = account;
    if (signedIn) {
        return;
    }
    // With roles still on, only the idle time signs an engineer out without the service.
    server_.SendTo(
        engineer_.client,
        SignedOut{engineer_.name, station.roles.State() == RolesState::On ? kIdleSignedOutText
                                                                          : kRolesChangedText});
    engineer_ = {};
}

// Reschedules itself every second while an engineer is signed in and stops once none is.
// watchingSignIn_ keeps OnSignIn from starting a second chain.
void StationService::WatchSignIn() {
    CheckSignIn();
    watchingSignIn_ = engineer_.client != 0;
    if (watchingSignIn_) {
        loop_.PostAfter(kSignInCheckPeriod, [this] { WatchSignIn(); });
    }
}

std::string StationService::WhyNot(const ClientIdentity& client, EngineerAction action,
                                   std::string_view request) {
    // A refusal for an engineer signed out meanwhile comes after the client was told so.
    CheckSignIn();
    Station& station = *station_;
    station.account = AccountName(client.account);
    if (station.TestRunning()) {
        return kTestRunningText;
    }
    // With roles on, only the engineer's client may act; with roles off, any client may go on to
    // Permit.
    if (station.roles.State() == RolesState::On && client.id != engineer_.client) {
        return kSignInFirstText;
    }
    bool permitted = false;
    const std::string why = LoggedDuring([&] { permitted = station.Permit(action); });
    if (permitted) {
        return {};
    }
    // If Permit logged nothing, the text is the request's name followed by " refused", for example
    // "reset-counters refused".
    return why.empty() ? std::string(request) + " refused" : why;
}

void StationService::OnAcceptJudging(const ClientIdentity& client, const AcceptJudging& request) {
    if (!MayAct(client, EngineerAction::TestConfig, "accept-judging")) {
        return;
    }
    AcceptFiles(client, request, "accept-judging", "导入测试配置 " + request.configName);
}

void StationService::AcceptFiles(const ClientIdentity& client, const AcceptJudging& request,
                                 std::string_view action, const std::string& change) {
    if (const std::string refusal = KeepAndAccept(request, change); !refusal.empty()) {
        Refuse(client.id, refusal);
        return;
    }
    PublishState();
    server_.SendTo(client.id,
                   ActionDone{std::string(action), request.sampleName.empty()
                                                       ? "判定依据：测试值上下限范围"
                                                       : "判定依据：样本 " + request.sampleName});
}

// Each acceptance creates a new numbered folder, saves the files into it, reads them into a
// Judging and hands that to the keeper. Any failure removes only the new folder; success removes
// every other folder. Returns an empty string on success and the refusal text otherwise.
std::string StationService::KeepAndAccept(const AcceptJudging& request, const std::string& change) {
    Station& station = *station_;
    // The engineer's files are kept in the station's own folder: what judges never depends
    // on a file the engineer's account can change later. Each acceptance gets a folder of its
    // own, so one that is refused never touches the files that judge now (nor those a restart
    // restores), even under the same name.
    const std::filesystem::path accepted = options_.stateFolder / "Config" / "Accepted";
    std::filesystem::path folder;
    if (std::error_code error; !std::filesystem::create_directories(accepted, error) && error) {
        return "无法创建 " + Utf8FromPath(accepted) + "：" + error.message();
    }
    // Takes the first free number from 1 to 1000. With folder 1 holding the current files, the
    // next acceptance goes to 2, and folder 1 is removed once that succeeds, so the acceptance
    // after that reuses 1. create_directory returns false without an error when the folder already
    // exists.
    for (int n = 1; folder.empty() && n <= kMaxAcceptFolders; ++n) {
        std::error_code error;
        if (std::filesystem::create_directory(accepted / std::to_string(n), error)) {
            folder = accepted / std::to_string(n);
        } else if (error) {
            return "无法创建 " + Utf8FromPath(accepted / std::to_string(n)) + "：" +
                   error.message();
        }
    }
    if (folder.empty()) {
        return "无法创建 " + Utf8FromPath(accepted) + " 下的新目录";
    }
    // Removes the new folder before passing the text on; errors while removing are ignored.
    const auto refuse = [&folder](const std::string& text) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return text;
    };
    const std::filesystem::path configPath = folder / PathFromUtf8(request.configName);
    std::filesystem::path samplePath;
    if (const WholeFileResult saved = SaveWholeFile(configPath, request.configText); !saved.ok()) {
        return refuse("无法保存 " + Utf8FromPath(configPath) + "：" + saved.reason);
    }
    TestStandard standard;
    if (!request.sampleName.empty()) {
        samplePath = folder / PathFromUtf8(request.sampleName);
        if (const WholeFileResult saved = SaveWholeFile(samplePath, request.sampleText);
            !saved.ok()) {
            return refuse("无法保存 " + Utf8FromPath(samplePath) + "：" + saved.reason);
        }
        const auto minus = static_cast<uint32_t>(request.minus);
        const auto plus = static_cast<uint32_t>(request.plus);
        // Only "abs" gives the first kind of standard with 32-bit limits. Any other method gives
        // the second kind, with the limits narrowed to uint8_t.
        standard = request.method == "abs" ? TestStandard{0, minus, plus, 0, 0}
                                           : TestStandard{1, 0, 0, static_cast<uint8_t>(minus),
                                                          static_cast<uint8_t>(plus)};
    }
    Judging judging;
    if (const std::string error =
            ReadJudgingFiles(Utf8FromPath(configPath), Utf8FromPath(samplePath), standard, judging);
        !error.empty()) {
        return refuse(error);
    }
    bool taken = false;
    const std::string why = LoggedDuring([&] {
        // Whatever Accept logs on this thread becomes the refusal if it refuses.
        taken = station.judging.Accept(judging, JudgingKeeper::AcceptMode::Accepted, change);
    });
    if (!taken) {
        return refuse(why);
    }
    // What judged before is no longer referred to by anything.
    std::error_code error;
    // Runs only after acceptance has taken, so a failed removal is logged but does not undo it.
    for (std::filesystem::directory_iterator it(accepted, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path() != folder) {
            std::error_code removed;
            std::filesystem::remove_all(it->path(), removed);
            if (removed) {
                station.log.AppendLog(
                    "无法删除 " + Utf8FromPath(it->path()) + "：" + removed.message(), 1, 1);
            }
        }
    }
    if (error) {
        station.log.AppendLog("无法读取 " + Utf8FromPath(accepted) + "：" + error.message(), 1, 1);
    }
    return {};
}

void StationService::OnResetCounters(const ClientIdentity& client) {
    if (!MayAct(client, EngineerAction::ResetCounters, "reset-counters")) {
        return;
    }
    station_->ResetStatistics();
    PublishState();
    server_.SendTo(client.id, ActionDone{"reset-counters", "统计清零"});
}

// Refuses names that have a directory part or a root, such as "a/b.csv", and anything in the
// folder that is not a regular file, symbolic links included. Returns an empty path after sending
// the refusal, so callers just return.
std::filesystem::path StationService::SamplePath(uint64_t client, const std::string& name) {
    // The protocol takes plain names only; a drive's name is one only on some systems.
    const std::filesystem::path plain = PathFromUtf8(name);
    const std::filesystem::path path = sampleFolder_ / plain;
    std::error_code error;
    if (plain != plain.filename() || plain.has_root_path() ||
        std::filesystem::symlink_status(path, error).type() !=
            std::filesystem::file_type::regular) {
        Refuse(client, "样本文件夹 " + Utf8FromPath(sampleFolder_) + " 中没有样本 " + name);
        return {};
    }
    return path;
}

void StationService::OnAcquireSample(const ClientIdentity& client) {
    if (!MayAct(client, EngineerAction::Samples, "acquire-sample")) {
        return;
    }
    Station& station = *station_;
    // A sample's record names no panel, least of all the one tested before it.
    station.serial.clear();
    // While engaged, ShowMessage gathers the texts the station would show, to explain a sample
    // that was not saved.
    acquisitionNotes_.emplace();
    // Compared in the callback: a test started during the acquisition is the only case in which
    // its end is broadcast.
    const uint64_t testsBefore = testsStarted_;
    station.AcquireSample([this, client, testsBefore](const AcquisitionEnd& end) {
        Station& station = *station_;
        const std::string notes = std::exchange(acquisitionNotes_, std::nullopt).value_or("");
        station.account = AccountName(client.account);
        VerdictEvent ended{{}, TestVerdict::Sample, {}, station.LastRecordStored()};
        if (!end.sampleWritten) {
            const std::optional<TestRecord>& record = station.LastRecord();
            // The gathered messages come first, then the record's reason, then the default text.
            const std::string why = !notes.empty()                      ? notes
                                    : record && !record->reason.empty() ? record->reason
                                                                        : "面板未能测量";
            ended.verdict = TestVerdict::NotMeasured;
            ended.reason = "样本未保存：" + why;
        }
        // Every client saw the acquisition's test start; every one sees it end.
        if (testsStarted_ != testsBefore) {
            lastTest_ = ended;
            server_.Broadcast(ended);
        }
        PublishState();
        if (!end.sampleWritten) {
            Refuse(client.id, ended.reason);
            return;
        }
        const std::string& path = station.sampleRecord.path;
        // The change note names the sample's path together with its file digest.
        station.NoteChange("获取样本：" + path + "（" + FileDigestText(path) + "）");
        server_.SendTo(client.id, ActionDone{"acquire-sample", FileNameOf(path)});
    });
}

void StationService::OnAverageSamples(const ClientIdentity& client, const AverageSamples& request) {
    if (!MayAct(client, EngineerAction::Samples, "average-samples")) {
        return;
    }
    Station& station = *station_;
    if (!station.HasTestConfiguration()) {
        Refuse(client.id, "请先导入测试配置，再生成平均样本");
        return;
    }
    std::vector<std::string> paths;
    for (const std::string& name : request.names) {
        // One bad name ends the whole request; SamplePath has already sent the refusal.
        const std::filesystem::path path = SamplePath(client.id, name);
        if (path.empty()) {
            return;
        }
        paths.push_back(Utf8FromPath(path));
    }
    const SampleFolders folders{PathFromUtf8(station.workingFolder), sampleFolder_};
    SampleMatrix average;
    SampleRecord record;
    const SampleFileResult result =
        AverageSampleFiles(folders, station.testConfig, paths, average, record,
                           FreshSampleClock(folders.tempSampleFolder, station.sampleClock));
    if (!result.ok) {
        Refuse(client.id, result.message);
        return;
    }
    station.sampleRecord = record;
    std::string change =
        "生成平均样本：" + record.path + "（" + FileDigestText(record.path) + "），由";
    for (const std::string& path : paths) {
        change += " " + path + "（" + FileDigestText(path) + "）";
    }
    station.NoteChange(change);
    server_.SendTo(client.id, ActionDone{"average-samples", FileNameOf(record.path)});
}

void StationService::OnUseSample(const ClientIdentity& client, const UseSample& request) {
    if (!MayAct(client, EngineerAction::Samples, "use-sample")) {
        return;
    }
    Station& station = *station_;
    // Limits over no channel would let every panel pass unjudged.
    const std::string& configPath = station.configState.config_file_path;
    // Needs a complete live configuration and its file path, since both files are accepted
    // together below.
    if (!station.HasTestConfiguration() || !station.liveConfigComplete || configPath.empty()) {
        Refuse(client.id, "请先导入测试配置，再使用样本");
        return;
    }
    const std::filesystem::path samplePath = SamplePath(client.id, request.name);
    if (samplePath.empty()) {
        return;
    }
    // The configuration that judges and the sample are accepted together as an engineer's
    // files are, each copied into a folder of their own: what judges then never depends on
    // the sample folder.
    AcceptJudging files;
    files.configName = FileNameOf(configPath);
    files.sampleName = request.name;
    files.method = request.method;
    files.minus = request.minus;
    files.plus = request.plus;
    const WholeFileResult config = ReadWholeFile(PathFromUtf8(configPath), kMaxConfigBytes);
    if (!config.ok()) {
        Refuse(client.id, "无法读取 " + configPath + "：" + config.reason);
        return;
    }
    const WholeFileResult sample = ReadWholeFile(samplePath, kMaxSampleBytes);
    if (!sample.ok()) {
        Refuse(client.id, "无法读取 " + Utf8FromPath(samplePath) + "：" + sample.reason);
        return;
    }
    files.configText = config.text;
    files.sampleText = sample.text;
    // The change note carries the SHA-256 of the sample text as it was read.
    AcceptFiles(client, files, "use-sample",
                "使用样本：" + request.name + "（SHA-256 " + Sha256Hex(sample.text) + "）");
}

Message StationService::OnProgramController(const ClientIdentity& client,
                                            const ProgramController& request) {
    if (std::string why = WhyNot(client, EngineerAction::Programming, "program-controller");
        !why.empty()) {
        return Error{ErrorCode::Refused, std::move(why)};
    }
    Station& station = *station_;
    if (!station.controllerReady) {
        return Error{ErrorCode::Refused, std::string(programming::kControllerNotReady)};
    }
    // Checked whole before the controller is touched. No one is there to be asked about a
    // file of another version or build: the request says whether to go on.
    auto sets = std::make_unique<ConfigRecordSets>();
    const XcfgLoadResult loaded = ParseXcfg(request.fileText, *sets);
    if (loaded.verdict != XcfgVerdict::Accepted) {
        return Error{ErrorCode::Refused, XcfgRefusalText(loaded)};
    }
    const XcfgMatch match =
        MatchXcfgController(sets->fileIdentity, ViewOfTable(station.objectTable).version);
    if (match.fit == XcfgFit::OtherController) {
        return Error{ErrorCode::Refused, match.message};
    }
    if (match.fit == XcfgFit::OtherVersion && !request.acceptVersion) {
        // A separate error code, so a client can tell this case from other refusals and send the
        // request again with acceptVersion set.
        return Error{ErrorCode::OtherVersion, match.message + "；请求未接受其他版本，未烧录"};
    }
    // The station's thread is held until the controller is programmed: nothing else talks
    // to it meanwhile, and a start-test that comes is refused (programmingAsked_).
    programming_ = true;
    PublishState();
    station.log.AppendLog("烧录 " + request.fileName, 1, 1);
    const XcfgOutcome outcome =
        WriteChipConfiguration(station.controller, *sets, [&station](int percent) {
            station.log.AppendProgress("烧录进度 " + std::to_string(percent) + "%");
        });
    programming_ = false;
    PublishState();
    if (!outcome.ok) {
        return Error{ErrorCode::Refused, outcome.message};
    }
    station.log.AppendLog(programming::kProgrammed, 1, 1);
    station.NoteChange("烧录配置：" + request.fileName + "（SHA-256 " +
                       Sha256Hex(request.fileText) + "）");
    return ActionDone{"program-controller", std::string(programming::kProgrammed)};
}

void StationService::AnswerSamples(uint64_t client) {
    // Runs on the query thread and reads only the sample folder, never the station.
    std::vector<std::pair<std::filesystem::file_time_type, SampleEntry>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(sampleFolder_, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code statError;
        const std::string name = Utf8FromPath(it->path().filename());
        // What no request could name is no sample of the list.
        if (it->symlink_status(statError).type() != std::filesystem::file_type::regular ||
            name.size() > kMaxNameBytes || std::any_of(name.begin(), name.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            })) {
            continue;
        }
        const auto bytes = it->file_size(statError);
        const auto written = it->last_write_time(statError);
        // An entry whose size or time cannot be read is left out of the list.
        if (!statError) {
            found.push_back({written, {name, static_cast<int64_t>(bytes), UtcText(written)}});
        }
    }
    if (error) {
        Refuse(client, "无法读取 " + Utf8FromPath(sampleFolder_) + "：" + error.message());
        return;
    }
    // Newest first; files written in the same instant are ordered by name, highest first. total
    // counts every file found, even past the kMaxListedSamples cap.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.name > b.second.name;
    });
    SampleList list;
    list.total = static_cast<int64_t>(found.size());
    for (size_t i = 0; i < found.size() && i < kMaxListedSamples; ++i) {
        list.samples.push_back(std::move(found[i].second));
    }
    server_.SendTo(client, list);
}

// Every table the station reads fits an answer the client takes.
static_assert(kMaxIcInfoLines == 1 + ObjectTable::kMaxObjects);

void StationService::AnswerIcInfo(uint64_t client) {
    const Station& station = *station_;
    if (station.TestRunning()) {
        Refuse(client, kTestRunningText);
        return;
    }
    if (!station.controllerReady) {
        Refuse(client, std::string(programming::kControllerNotReady));
        return;
    }
    server_.SendTo(client, IcInfo{ObjectTableInfoLines(station.objectTable)});
}

// Opens the store anew for each query, runs read, then verifies the chains for the same filter.
// The first status that fails is sent as the refusal.
bool StationService::ReadRecords(uint64_t client, const RecordFilter& filter,
                                 const std::function<StoreStatus(RecordStore&)>& read,
                                 ChainReport& chains) {
    std::unique_ptr<RecordStore> store;
    StoreStatus status = OpenRecordStore(storePath_, store);
    if (status.ok) {
        status = read(*store);
    }
    if (status.ok) {
        status = VerifyStoredChains(*store, filter, chains, true);
    }
    if (!status.ok) {
        Refuse(client, status.message);
    }
    return status.ok;
}

void StationService::AnswerReport(uint64_t client, const std::string& since) {
    RecordFilter filter;
    filter.since = since;
    RecordStatistics statistics;
    ChainReport chains;
    if (!ReadRecords(
            client, filter,
            [&](RecordStore& store) { return store.Statistics(filter, statistics); }, chains)) {
        return;
    }
    const std::string page =
        RecordReportHtml(statistics, filter, storePath_, UtcNowIso8601(), chains);
    const std::vector<ReportText> parts = ReportParts(page);
    // A page cut short would read as a whole one with fewer failures: all of it or nothing.
    if (parts.empty()) {
        Refuse(client, "报告有 " + std::to_string(page.size()) + " 字节，超过可传送的 " +
                           std::to_string(kMaxReportParts * kMaxReportPartBytes) +
                           " 字节；请以较晚的起始时间（since）缩小报告的范围");
        return;
    }
    for (const ReportText& part : parts) {
        // Bytes that are no UTF-8 go out replaced, three for one, and may not fit a part.
        if (!server_.SendTo(client, part)) {
            Refuse(client, "报告第 " + std::to_string(part.part) + " 部分无法传送");
            return;
        }
    }
}

void StationService::AnswerSummary(uint64_t client, const std::string& since) {
    RecordFilter filter;
    filter.since = since;
    RecordSummary summary;
    ChainReport chains;
    if (!ReadRecords(
            client, filter, [&](RecordStore& store) { return store.Summarize(filter, summary); },
            chains)) {
        return;
    }
    // The summary lines are followed by a final chains line with a tab after "chains".
    server_.SendTo(
        client, SummaryText{SummaryLines(summary) + "chains\t" + ChainReportLine(chains) + "\n"});
}

// The start block prefers a running test, then programming, then the station's last reason. The
// new state is compared with the last one under the lock, and only a change is broadcast, outside
// the lock.
void StationService::PublishState() {
    const Station& station = *station_;
    State state;
    state.board = {options_.boardSource, station.controllerReady};
    state.startBlocked = station.TestRunning() ? kTestRunningText
                         : programming_        ? kProgrammingText
                                               : startReason_;
    const TestCounters& counters = station.counters;
    // okCount is widened to int64_t before ngCount is added, which gives the total.
    state.counters = {int64_t{counters.okCount} + counters.ngCount, counters.okCount,
                      counters.ngCount};
    state.testSerial = testSerial_;
    state.station = station.recorder ? station.recorder->options().station : std::string();
    state.training = options_.training;
    state.stationKey = station.stationKey ? station.stationKey->pair.publicKey : std::string();
    state.lastTest = lastTest_;
    {
        const std::lock_guard lock(stateMutex_);
        if (state == state_) {
            return;
        }
        state_ = state;
    }
    server_.Broadcast(state);
}

void StationService::ShowStartState(std::string_view blockedReason) {
    startReason_ = std::string(blockedReason);
    PublishState();
}

void StationService::ShowControllerReady(bool) {
    PublishState();
}

// testsStarted_ counts starts only; ends add nothing. The serial is shown only while a test runs.
void StationService::ShowTestRunning(bool running) {
    testsStarted_ += running ? 1 : 0;
    testSerial_ = running ? std::optional(station_->serial) : std::nullopt;
    // A test's end is published with its verdict (OnStartTest's done, which follows at once):
    // a state without the test and still with the previous panel's verdict would read as that
    // panel's for a moment.
    if (running) {
        PublishState();
    }
}

void StationService::ShowNodeValues() {
    const Station& station = *station_;
    NodeValues nodes;
    nodes.xChannels = kMatrixXChannels;
    nodes.yChannels = kMatrixYChannels;
    for (const auto& column : station.NodeMatrix) {
        nodes.values.insert(nodes.values.end(), column.begin(), column.end());
    }
    // Marks are built only when the station has a picture and no test is running. The index x *
    // kMatrixYChannels + y follows the column-by-column order in which values were filled.
    if (const FailureMap* picture = station.PanelPicture(); picture && !station.TestRunning()) {
        nodes.marks.assign(nodes.values.size(), 0);
        for (int x = 0; x < kMatrixXChannels; ++x) {
            for (int y = 0; y < kMatrixYChannels; ++y) {
                uint8_t& mark = nodes.marks[static_cast<size_t>(x * kMatrixYChannels + y)];
                if (picture->Find(x, y)) {
                    mark |= kNodeOutOfLimits;
                }
                if (picture->pinFaultX[x] > 0 || picture->pinFaultY[y] > 0) {
                    mark |= kNodeOnFaultyPin;
                }
            }
        }
    }
    // nodes_ is kept for later welcomes through the broadcast's callback.
    server_.Broadcast(nodes, [this, nodes] { nodes_ = nodes; });
}

void StationService::ShowJudging() {
    const Station& station = *station_;
    JudgingInfo judging;
    const std::string& path = station.configState.config_file_path;
    if (station.HasTestConfiguration() && !path.empty()) {
        judging.configName = Utf8FromPath(PathFromUtf8(path).filename());
        const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), kMaxConfigBytes);
        judging.configText = read.ok() ? read.text : std::string();
    }
    // A criterion of 0 stays 0; any other value is sent as 1.
    judging.criterion = station.configState.Criterion == 0 ? 0 : 1;
    judging.sampleName = Utf8FromPath(PathFromUtf8(station.judging.SampleJudging()).filename());
    judging.engineer = station.judging.ApprovingEngineer();
    // Ready exactly when the judging keeper gives no reason to block a start.
    judging.ready = station.judging.StartBlockedReason().empty();
    {
        const std::lock_guard lock(stateMutex_);
        if (judging == judging_) {
            return;
        }
        judging_ = judging;
    }
    server_.Broadcast(judging);
}

void StationService::RefreshCounters() {
    PublishState();
}

// The station's posts to its UI thread run on the loop, which plays that thread's part in the
// service.
void StationService::PostToUi(std::function<void()> call) {
    loop_.Post(std::move(call));
}

void StationService::PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    loop_.PostAfter(delay, std::move(call));
}

// Every question is answered Ok without asking anyone. Each text is logged, and during an
// acquisition it is also added to acquisitionNotes_ with a separator.
MessageAnswer StationService::ShowMessage(std::string_view text, std::string_view, MessageButtons,
                                          MessageIcon) {
    // A question here is about a request a client already made: it is answered yes. What the
    // station would show in a box goes to the log, and to the refusal of the request.
    station_->log.AppendLog(text, 1, 1);
    if (acquisitionNotes_) {
        *acquisitionNotes_ += (acquisitionNotes_->empty() ? "" : "；") + std::string(text);
    }
    return MessageAnswer::Ok;
}
