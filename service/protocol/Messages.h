#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The messages between the station service and its clients (the window, panelix-cli), version
// 1. Each message is one JSON object whose "type" names its kind; ParseMessage takes exactly
// the fields below, with their types and ranges, and refuses everything else. A change of a
// field or a kind is a new version, which the client names in its hello.

inline constexpr int kProtocolVersion = 1;

// Bounds of the fields, in bytes of UTF-8 and in channels. Names and serials are one line: no
// control characters.
inline constexpr std::size_t kMaxNameBytes = 128;  // serials, names, programs, board sources
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxTextBytes = 16 * 1024;  // log lines, reasons, error texts
inline constexpr int kMaxChannels = 128;                 // per axis of NodeValues
// A node's marks in NodeValues.
inline constexpr uint8_t kNodeOutOfLimits = 1;
inline constexpr uint8_t kNodeOnFaultyPin = 2;

// What a client asks for in its hello: to watch the station, or to drive it (start tests).
// One client drives at a time; any number watch.
enum class ClientRole { Watch, Drive };

// The client's account as the system reports the socket's other end; never what a client says.
struct PeerAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;
    int32_t pid = 0;
    std::string name;  // the account's user name; empty when the system has none for uid
    bool operator==(const PeerAccount&) const = default;
};

// Client to service, first: nothing else is taken before it.
struct Hello {
    int version = kProtocolVersion;
    std::string client;  // the client program and its version, for the service's log only
    ClientRole wants = ClientRole::Watch;
    bool operator==(const Hello&) const = default;
};

// Service to client, the answer to a hello it took.
struct Welcome {
    int version = kProtocolVersion;
    std::string service;  // the service program and its version
    PeerAccount account;  // who the service takes the client for
    ClientRole role = ClientRole::Watch;
    bool operator==(const Welcome&) const = default;
};

// The station's counters since they were last reset.
struct Counters {
    int64_t total = 0;  // tests with a verdict of PASS, NG or not measured
    int64_t ok = 0;
    int64_t ng = 0;
    bool operator==(const Counters&) const = default;
};

struct BoardStatus {
    std::string source;  // how the board is reached: "sim", "usb", "tcp:HOST:PORT"
    bool connected = false;
    bool operator==(const BoardStatus&) const = default;
};

enum class TestVerdict { Pass, Ng, NotMeasured, Sample };

// Service to clients: a test ended, its record stored.
struct VerdictEvent {
    std::string serial;
    TestVerdict verdict = TestVerdict::NotMeasured;
    std::string reason;  // the station's words for an NG or an unmeasured panel; empty on PASS
    // The record is in the store or its spool; false: only the service's memory holds it, and
    // the station takes no test until it is stored.
    bool stored = true;
    bool operator==(const VerdictEvent&) const = default;
};

// Service to client: the station as it stands, after the welcome and whenever it changes.
struct State {
    BoardStatus board;
    std::string startBlocked;  // why a test may not start now; empty when it may
    Counters counters;
    std::optional<std::string> testSerial;  // the serial of the test under way, if one is
    std::string station;                    // the station's name in its records
    bool training = false;  // a training service: the simulated board, never forwarded
    // The verdict of the test that ended last, so a client that came (back) later sees it.
    std::optional<VerdictEvent> lastTest;
    // The public half of the key that signs the station's records (64 hex digits); empty
    // when it has none.
    std::string stationKey;
    bool operator==(const State&) const = default;
};

// Client to service, from the driver only: test the panel with this serial.
struct StartTest {
    std::string serial;
    bool operator==(const StartTest&) const = default;
};

// Service to clients while a test runs: page `page` of `pages` was read.
struct Progress {
    int page = 0;
    int pages = 0;
    bool operator==(const Progress&) const = default;
};

// Service to clients: the node values of the test under way or just ended, X channel by X
// channel (value of node x, y at x * yChannels + y).
struct NodeValues {
    int xChannels = 0;
    int yChannels = 0;
    std::vector<uint16_t> values;
    // Empty while nothing judged the values (during a test, a sample's acquisition), else one
    // per node, in the order of values: kNodeOutOfLimits and kNodeOnFaultyPin or'ed.
    std::vector<uint8_t> marks;
    bool operator==(const NodeValues&) const = default;
};

// Service to clients: one line of the station's log. A progress line stands for a step under
// way (the pages read): it replaces the progress line before it when nothing came between.
struct LogLine {
    std::string text;
    bool progress = false;
    bool operator==(const LogLine&) const = default;
};

// Why the service refused a message or a request.
enum class ErrorCode {
    Malformed,   // not a message of this version: the connection ends
    TooLarge,    // a frame over kMaxFrameBytes was announced: the connection ends
    Version,     // the hello names a version the service does not speak: the connection ends
    OutOfOrder,  // not now: before the hello, a second hello, or not a client's message
    DriveTaken,  // another client drives; the text names it
    NotDriver,   // only the driving client may ask this
    Refused,     // the station refused the request; the text says why
    // program-controller refused: the file was saved for another version or build of the
    // controller and the request did not accept one (ProgramController::acceptVersion); the
    // text says which
    OtherVersion,
};

// Service to client.
struct Error {
    ErrorCode code = ErrorCode::Refused;
    std::string text;
    bool operator==(const Error&) const = default;
};

// Client to service: an engineer's sign-in. The password goes to the service only.
struct SignIn {
    std::string name;
    std::string password;
    bool operator==(const SignIn&) const = default;
};

// Service to client: the answer to its sign-in.
struct SignInResult {
    bool accepted = false;
    std::string name;     // the engineer
    std::string text;     // why not, when refused; empty when accepted
    int waitSeconds = 0;  // refused for the sign-ins' back-off: how long until the next try
    bool operator==(const SignInResult&) const = default;
};

// Bounds of the files an engineer hands the service, which cannot read the engineer's own.
inline constexpr std::size_t kMaxConfigBytes = 128 * 1024;
inline constexpr std::size_t kMaxSampleBytes = 96 * 1024;

// Client to service, an engineer's action: judge by this configuration (its file's name and
// bytes, which go as base64: a configuration need not be UTF-8) from now on, by its limits or,
// with a sample, by deviation from the sample with the standard of method ("abs" or "pct"),
// minus and plus. The signed-in engineer approves it.
struct AcceptJudging {
    std::string configName;
    std::string configText;
    std::string sampleName;  // empty: judged by the configuration's limits
    std::string sampleText;
    std::string method;  // "abs" or "pct" with a sample; empty without
    int64_t minus = 0;   // abs: 0..20000 below the sample's value; pct: 0..100 percent
    int64_t plus = 0;    // abs: 0..4294967295 above it; pct: 0..100 percent
    bool operator==(const AcceptJudging&) const = default;
};

// Client to service, an engineer's action: the counters back to 0 and a new shift.
struct ResetCounters {
    bool operator==(const ResetCounters&) const = default;
};

// Service to client: the action it asked for was done; text says what.
struct ActionDone {
    std::string action;  // the request's type
    std::string text;
    bool operator==(const ActionDone&) const = default;
};

// Service to clients, after the welcome and whenever it changes: what judges panels. The
// configuration's bytes (base64 on the wire) let a client lay out its grid as the station
// does.
struct JudgingInfo {
    std::string configName;  // the configuration's file name; empty while nothing judges
    std::string configText;
    int criterion = 0;       // 0: the configuration's limits; 1: deviation from a sample
    std::string sampleName;  // the sample in use; empty without one
    std::string engineer;    // who approved it; empty without an approval
    bool ready = false;      // it may judge a production test now
    bool operator==(const JudgingInfo&) const = default;
};

// Client to service, from any client: the summary of the station's records since a time
// (ISO 8601 UTC, "2026-12-01" a whole day; empty: all of them). The operator's account cannot
// read the store; the service answers with SummaryText.
struct QuerySummary {
    std::string since;
    bool operator==(const QuerySummary&) const = default;
};

// Service to client: the summary's lines, as panelix-cli records summary prints them, and the
// line that says whether the records' chains verified.
struct SummaryText {
    std::string text;
    bool operator==(const SummaryText&) const = default;
};

// Bounds of the requests about the service's samples and of its answers.
inline constexpr std::size_t kMinAveragedSamples = 3;
inline constexpr std::size_t kMaxAveragedSamples = 32;
inline constexpr std::size_t kMaxListedSamples = 200;
// A controller configuration file the service programs; base64 keeps it well inside a frame.
inline constexpr std::size_t kMaxProgramBytes = 160 * 1024;
// A report page goes in parts of at most kMaxReportPartBytes, which fit a frame whatever their
// bytes (escaped sixfold at worst); a page of more than kMaxReportParts parts is refused.
inline constexpr std::size_t kMaxReportPartBytes = 32 * 1024;
inline constexpr int kMaxReportParts = 256;

// Client to service, an engineer's action: one reference sample acquired on the station's
// board and written into the service's sample folder; ActionDone's text is its name there.
struct AcquireSample {
    bool operator==(const AcquireSample&) const = default;
};

// Client to service, from any client: the samples in the service's sample folder.
struct QuerySamples {
    bool operator==(const QuerySamples&) const = default;
};

// One sample file in the service's sample folder.
struct SampleEntry {
    std::string name;  // a plain file name in that folder
    int64_t bytes = 0;
    std::string timeUtc;  // when it was last written, ISO 8601 UTC to the second
    bool operator==(const SampleEntry&) const = default;
};

// Service to client: the newest samples, newest first, kMaxListedSamples at most, and how
// many the folder holds.
struct SampleList {
    std::vector<SampleEntry> samples;
    int64_t total = 0;
    bool operator==(const SampleList&) const = default;
};

// Client to service, an engineer's action: the average of these samples of the service's
// folder (kMinAveragedSamples..kMaxAveragedSamples plain file names, each once) written there
// as a new sample; ActionDone's text is its name.
struct AverageSamples {
    std::vector<std::string> names;
    bool operator==(const AverageSamples&) const = default;
};

// Client to service, an engineer's action: judge by deviation from a sample of the service's
// folder with the configuration that judges now, method, minus and plus as in AcceptJudging.
// The signed-in engineer approves it.
struct UseSample {
    std::string name;
    std::string method;  // "abs" or "pct"
    int64_t minus = 0;
    int64_t plus = 0;
    bool operator==(const UseSample&) const = default;
};

// Client to service, an engineer's action: program this controller configuration file (its
// name and bytes, base64 on the wire) into the station's controller. A file saved for
// another version or build of the same controller only with acceptVersion.
struct ProgramController {
    std::string fileName;
    std::string fileText;
    bool acceptVersion = false;
    bool operator==(const ProgramController&) const = default;
};

// Client to service, from any client: the report page of the station's records since a time
// (as QuerySummary's). The service answers with ReportText.
struct QueryReport {
    std::string since;
    bool operator==(const QueryReport&) const = default;
};

// Service to client: the report as panelix-cli records report writes it, one HTML page, in
// parts 1..parts sent in order; the page is their texts one after the other, each cut at a
// character's start.
struct ReportText {
    std::string text;
    int part = 1;
    int parts = 1;
    bool operator==(const ReportText&) const = default;
};

// The page as the parts that carry it, in order, each cut at a character's start (at most three
// bytes back, whatever the bytes); one empty part for an empty page; none when it takes more
// than kMaxReportParts.
std::vector<ReportText> ReportParts(std::string_view page);

// An ic-info answer's lines at most: the information header's and one per object (64 at most).
inline constexpr std::size_t kMaxIcInfoLines = 65;

// Client to service, from any client: the station's controller as its bring-up read it
// (显示IC信息). Refused while a test or a programming runs and while the controller is not
// brought up.
struct QueryIcInfo {
    bool operator==(const QueryIcInfo&) const = default;
};

// Service to client: the controller's information header, then its object table an object a
// line, as panelix-cli board info prints them; 1..kMaxIcInfoLines lines of kMaxNameBytes.
struct IcInfo {
    std::vector<std::string> lines;
    bool operator==(const IcInfo&) const = default;
};

// Service to the client whose engineer was signed in: the station signed the engineer out for
// a reason of its own (the idle time passed, another client's engineer signed in, the
// engineers' anchor changed), never for the client leaving; text says why. The client's
// requests are the operator's from then on.
struct SignedOut {
    std::string name;  // the engineer
    std::string text;
    bool operator==(const SignedOut&) const = default;
};

using Message =
    std::variant<Hello, Welcome, State, StartTest, Progress, NodeValues, LogLine, Counters,
                 VerdictEvent, Error, SignIn, SignInResult, AcceptJudging, ResetCounters,
                 ActionDone, JudgingInfo, QuerySummary, SummaryText, AcquireSample, QuerySamples,
                 SampleList, AverageSamples, UseSample, ProgramController, QueryReport, ReportText,
                 QueryIcInfo, IcInfo, SignedOut>;

// The "type" of a message: "hello", "welcome", "state", "start-test", "progress", "nodes",
// "log", "counters", "verdict", "error", "sign-in", "sign-in-result", "accept-judging",
// "reset-counters", "action-done", "judging", "query-summary", "summary", "acquire-sample",
// "query-samples", "samples", "average-samples", "use-sample", "program-controller",
// "query-report", "report", "query-ic-info", "ic-info", "signed-out".
std::string_view MessageType(const Message& message);

// Whether a client may send message (hello, start-test, sign-in, accept-judging,
// reset-counters, query-summary, acquire-sample, query-samples, average-samples, use-sample,
// program-controller, query-report, query-ic-info); the rest come from the service.
bool IsClientMessage(const Message& message);

std::string_view ClientRoleName(ClientRole role);
std::string_view ErrorCodeName(ErrorCode code);
std::string_view TestVerdictName(TestVerdict verdict);

// The message as compact JSON. Text that is not UTF-8 (a log line from a broken file) goes
// out with U+FFFD in place of each bad byte, so every message sent is valid JSON.
std::string MessageJson(const Message& message);

// Reads one message from its JSON text. False, with a one-line reason in error and message
// untouched, for anything that is not exactly a message of this version: not JSON, not an
// object, a name given twice, an unknown type, a field missing, unknown, of the wrong type
// or out of its range.
bool ParseMessage(std::string_view json, Message& message, std::string& error);
