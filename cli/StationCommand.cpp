// panelix-cli station: the command line as a client of the station service. The service holds
// the board, what judges and the records; this asks, and prints what the service says.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Cli.h"
#include "base/Format.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "provenance/Signing.h"
#include "service/protocol/Frame.h"
#include "service/protocol/Messages.h"
#include "service/transport/ServiceClient.h"

namespace {

#ifdef _WIN32
constexpr const char* kSystemSocket = R"(\\.\pipe\panelix-station)";
#else
constexpr const char* kSystemSocket = "/run/panelix/station.sock";
#endif
// Bounds the greeting in Open and also each wait for the welcome's State and JudgingInfo in
// OpenAndGreet. Each of those waits gets the full five seconds anew, not a share of one total.
constexpr auto kConnectBound = std::chrono::seconds(5);
// Bounds the writing of one request; a send that cannot finish in time makes Send print an error
// naming the socket and return false.
constexpr auto kSendBound = std::chrono::seconds(5);
// An answer to a request: a configuration's checks, a sample's acquisition (a test), a
// controller's programming, or a sign-in, whose key derivation is made slow on purpose
// (about a second here, far longer on a slow or emulated machine).
constexpr auto kAnswerBound = std::chrono::seconds(120);
// One test, all its attempts and its record: the station's own bound is 30 s.
constexpr auto kTestBound = std::chrono::seconds(60);
// The largest value --runs accepts. ParseArgs also refuses 0, so N lies in 1..1000000 and always
// fits the int field after the cast.
constexpr int kMaxRuns = 1000000;
// A service that just started (or whose board just came back) finds and brings up its board
// within this, as a station's window does before Start can be pressed.
constexpr auto kReadyBound = std::chrono::seconds(6);

// Prints the synopsis to the given error stream and returns the usage exit code, so any caller can
// refuse a command line with a single return Usage(context.err).
int Usage(std::ostream& err) {
    err << "usage: panelix-cli station status [--socket PATH]\n"
           "       panelix-cli station test [--serial S] [--runs N] [--socket PATH]\n"
           "       panelix-cli station accept --config FILE\n"
           "         [--sample FILE --method abs|pct --minus A --plus B]\n"
           "         [--engineer NAME] [--socket PATH]\n"
           "       panelix-cli station reset-counters [--engineer NAME] [--socket PATH]\n"
           "       panelix-cli station summary [--since T] [--socket PATH]\n"
           "       panelix-cli station report [--since T] [--socket PATH]\n"
           "       panelix-cli station key [--socket PATH]\n"
           "       panelix-cli station acquire [--engineer NAME] [--socket PATH]\n"
           "       panelix-cli station samples [--socket PATH]\n"
           "       panelix-cli station average NAME... [--engineer NAME] [--socket PATH]\n"
           "       panelix-cli station use-sample NAME --method abs|pct --minus A --plus B\n"
           "         [--engineer NAME] [--socket PATH]\n"
           "       panelix-cli station program FILE [--accept-version] [--engineer NAME]\n"
           "         [--socket PATH]\n"
           "       panelix-cli station ic-info [--socket PATH]\n"
           "  the station service's socket is "
        << kSystemSocket
        << " unless --socket names another\n"
           "  (a training service's); an engineer's password is read from the terminal or\n"
           "  from one line of standard input; NAME: a sample in the service's sample folder\n"
           "  (station samples lists them); report prints the records' report page (HTML);\n"
           "  ic-info prints the controller's information header and object table\n";
    return cli_exit::kUsage;
}

// Every option of every verb lands in this one struct, and parsing knows nothing of verbs;
// RunStationCommand later refuses options a verb does not take. An empty string means "not given",
// and runs keeps 1 when --runs is absent.
struct StationArgs {
    std::string socket = kSystemSocket;
    std::string serial;
    int runs = 1;
    std::string config;
    std::string sample;
    std::string method;
    std::string minus;
    std::string plus;
    std::string engineer;
    std::string since;
    std::vector<std::string> names;  // the words that are no option: samples, a file
    bool acceptVersion = false;
};

// Accepts only a whole decimal integer in 0..max. from_chars must consume every character, so
// "12x", " 12", "+5" and "" all fail, while "-3" parses and then fails the lower bound. value may
// already be overwritten when false is returned.
bool ParseCount(const std::string& text, int64_t max, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value >= 0 && value <= max;
}

// words[0] is the verb, so scanning starts at index 1. Any word not starting with "--" is
// collected as a name, wherever it stands. An unknown option, or a --runs value outside
// 1..kMaxRuns, makes the whole line invalid. The loop only moves on through a branch that consumes
// words, so a matching TakeValue must advance i.
bool ParseArgs(const std::vector<std::string>& words, StationArgs& args) {
    for (size_t i = 1; i < words.size();) {
        std::string runs;
        if (words[i] == "--accept-version") {
            args.acceptVersion = true;
            ++i;
        } else if (!words[i].starts_with("--")) {
            args.names.push_back(words[i]);
            ++i;
        } else if (TakeValue(words, i, "--runs", runs)) {
            int64_t value = 0;
            if (!ParseCount(runs, kMaxRuns, value) || value < 1) {
                return false;
            }
            args.runs = static_cast<int>(value);
        } else if (!TakeValue(words, i, "--socket", args.socket) &&
                   !TakeValue(words, i, "--serial", args.serial) &&
                   !TakeValue(words, i, "--config", args.config) &&
                   !TakeValue(words, i, "--sample", args.sample) &&
                   !TakeValue(words, i, "--method", args.method) &&
                   !TakeValue(words, i, "--minus", args.minus) &&
                   !TakeValue(words, i, "--plus", args.plus) &&
                   !TakeValue(words, i, "--engineer", args.engineer) &&
                   !TakeValue(words, i, "--since", args.since)) {
            return false;
        }
    }
    return true;
}

// A connection to the service, greeted, and the messages it sent since.
class Connection {
public:
    // Nothing is contacted here: Open or OpenAndGreet must succeed before Send or Receive is used.
    Connection(CliContext& context, std::string socket)
        : context_(context), socket_(std::move(socket)) {}

    // False after "error: ..." naming the socket.
    bool Open(ClientRole role) {
        std::string error;
        // Greet sends a Hello with the protocol version, this client's name and its role, and
        // fills welcome_ from the service's answer, all within kConnectBound.
        if (!client_.Greet(PathFromUtf8(socket_), Hello{kProtocolVersion, "panelix-cli", role},
                           welcome_, kConnectBound, error)) {
            context_.err << "error: no station service at " << socket_ << ": " << error << "\n";
            return false;
        }
        return true;
    }

    const Welcome& welcome() const { return welcome_; }
    // state() and judging() hold the latest copies Receive has seen. They keep their default
    // values until a State or JudgingInfo arrives.
    const State& state() const { return state_; }
    const JudgingInfo& judging() const { return judging_; }

    bool Send(const Message& message) {
        std::string error;
        if (!client_.Send(message, kSendBound, error)) {
            context_.err << "error: the station service at " << socket_ << ": " << error << "\n";
            return false;
        }
        return true;
    }

    enum class Next { Message, TimedOut, Broken };
    // The next message within bound; the state and judging are kept, and with printLog each
    // log line is printed as it comes (a progress line only as it stands when a line
    // follows it).
    Next Receive(Message& message, std::chrono::milliseconds bound, bool printLog) {
        // One deadline covers the whole call. Log lines consumed inside the loop do not extend it,
        // and each pass lets the client wait only for the time that is left.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Next::TimedOut;
            }
            std::string error;
            // Closed and Failed both become Broken. The client's error text is kept in broken_ so
            // that callers can put it in their own messages.
            switch (client_.Receive(message, left, error)) {
                case ServiceClient::Received::Message:
                    break;
                case ServiceClient::Received::TimedOut:
                    return Next::TimedOut;
                case ServiceClient::Received::Closed:
                case ServiceClient::Received::Failed:
                    broken_ = error;
                    return Next::Broken;
            }
            // State and JudgingInfo are remembered and still returned to the caller; only log
            // lines are swallowed here. A caller waiting for one particular answer must therefore
            // skip the other message types itself.
            if (const auto* state = std::get_if<State>(&message)) {
                state_ = *state;
            } else if (const auto* judging = std::get_if<JudgingInfo>(&message)) {
                judging_ = *judging;
            } else if (const auto* line = std::get_if<LogLine>(&message)) {
                if (printLog) {
                    PrintLine(*line);
                }
                continue;
            }
            if (printLog) {
                // A held progress line is written before the caller sees any non-log message, so
                // the last progress state shows before whatever answer follows.
                FlushProgress();
            }
            return Next::Message;
        }
    }

    // The next message answering a request, as Receive gives it; false after "error: ..."
    // when no WHAT came within kAnswerBound or the connection broke.
    bool ReceiveAnswer(Message& message, std::string_view what, bool printLog = false) {
        // The 120 s bound applies to each received message, not to the whole request: every
        // non-log message a caller skips starts a fresh wait.
        switch (Receive(message, kAnswerBound, printLog)) {
            case Next::TimedOut:
                context_.err << "error: no " << what << " from the station service\n";
                return false;
            case Next::Broken:
                context_.err << "error: the station service ended the connection: " << broken_
                             << "\n";
                return false;
            case Next::Message:
                break;
        }
        return true;
    }

    // Open, then the state and judging the welcome brought. False after "error: ..." when
    // the connection failed or broke.
    bool OpenAndGreet(ClientRole role) {
        // Open's own error already names the socket, so nothing more is printed here.
        if (!Open(role)) {
            return false;
        }
        Message message;
        bool haveState = false;
        bool haveJudging = false;
        // Waits until both a State and a JudgingInfo have arrived, in either order. Other messages
        // in between are ignored here, and Receive keeps the copies.
        while (!haveState || !haveJudging) {
            switch (Receive(message, kConnectBound, false)) {
                case Next::Message:
                    haveState = haveState || std::holds_alternative<State>(message);
                    haveJudging = haveJudging || std::holds_alternative<JudgingInfo>(message);
                    break;
                case Next::TimedOut:
                    // Silence for kConnectBound is not an error. The connection stays usable, and
                    // state() and judging() keep whatever has arrived, possibly their defaults.
                    return true;
                case Next::Broken:
                    context_.err << "error: the station service at " << socket_
                                 << " ended the connection: " << broken_ << "\n";
                    return false;
            }
        }
        return true;
    }

    const std::string& broken() const { return broken_; }

    // Writes the held progress line once and forgets it, so a second call prints nothing.
    void FlushProgress() {
        if (progress_) {
            context_.out << *progress_ << "\n";
            progress_.reset();
        }
    }

private:
    void PrintLine(const LogLine& line) {
        // Each progress line replaces the one held before it. Of a run of progress updates, only
        // the last is printed, and only when a normal line or a message follows it.
        if (line.progress) {
            progress_ = line.text;
            return;
        }
        FlushProgress();
        // Normal log lines are flushed at once, so the station's log appears live during a long
        // action.
        context_.out << line.text << "\n" << std::flush;
    }

    CliContext& context_;
    std::string socket_;
    ServiceClient client_;
    Welcome welcome_;
    State state_;
    JudgingInfo judging_;
    // The latest progress line not yet printed; empty when no progress line is pending.
    std::optional<std::string> progress_;
    std::string broken_;
};

// NotMeasured and Sample fall through to the shared "FAILED" word; only Pass and Ng have words of
// their own.
const char* VerdictWord(TestVerdict verdict) {
    switch (verdict) {
        case TestVerdict::Pass:
            return "PASS";
        case TestVerdict::Ng:
            return "NG";
        case TestVerdict::NotMeasured:
        case TestVerdict::Sample:
            break;
    }
    return "FAILED";
}

// Greets as a watcher and prints one snapshot taken from the welcome, the State and the
// JudgingInfo; no request is sent.
int Status(CliContext& context, const StationArgs& args) {
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch)) {
        return cli_exit::kNoBoard;
    }
    const Welcome& welcome = connection.welcome();
    const State& state = connection.state();
    const JudgingInfo& judging = connection.judging();
    std::ostream& out = context.out;
    out << "service: " << welcome.service << " on " << args.socket
        << (state.training ? " (training: simulated board, records never forwarded)" : "") << "\n";
    out << "station: " << state.station << "\n";
    out << "you: "
        << (welcome.account.name.empty() ? "uid " + std::to_string(welcome.account.uid)
                                         : welcome.account.name)
        << "\n";
    out << "board: " << state.board.source << (state.board.connected ? ", ready" : ", not ready")
        << "\n";
    out << "start: " << (state.startBlocked.empty() ? "may start" : state.startBlocked) << "\n";
    if (state.testSerial) {
        out << "testing: " << *state.testSerial << "\n";
    }
    // A criterion of 0 is printed as judging by the configuration's limits; any other value prints
    // the sample's name.
    out << "judging: " << (judging.configName.empty() ? "no configuration" : judging.configName)
        << (judging.criterion == 0 ? ", by its limits" : ", by sample " + judging.sampleName)
        << (judging.engineer.empty() ? "" : ", approved by " + judging.engineer) << "\n";
    out << "counters: ok=" << state.counters.ok << " ng=" << state.counters.ng << "\n";
    if (state.lastTest) {
        out << "last test: " << state.lastTest->serial << " "
            << VerdictWord(state.lastTest->verdict)
            << (state.lastTest->stored ? "" : " (record not stored)") << "\n";
    }
    return cli_exit::kOk;
}

// The public key that signs the station's records and its fingerprint, for the line's owner
// to enrol (records enroll-station).
int Key(CliContext& context, const StationArgs& args) {
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch)) {
        return cli_exit::kNoBoard;
    }
    const State& state = connection.state();
    // An empty key exits with the rejected code rather than the no-board code, because the service
    // was reached.
    if (state.stationKey.empty()) {
        context.err << "error: station " << state.station
                    << " has no key: its records are not signed (see the service's log)\n";
        return cli_exit::kRejected;
    }
    context.out << "station: " << state.station << (state.training ? " (training key)" : "")
                << "\npublic key: " << state.stationKey
                << "\nfingerprint: " << KeyFingerprint(state.stationKey) << "\n";
    return cli_exit::kOk;
}

// Waits for the test just asked for: its log as it comes, then its verdict. Nothing, after
// the reason, on a refusal, a broken connection or no verdict in time.
std::optional<VerdictEvent> AwaitVerdict(CliContext& context, Connection& connection) {
    Message message;
    for (;;) {
        // Each call gets a fresh kTestBound, so the 60 s restart after every non-log message, such
        // as a State. Log lines are printed as they come.
        switch (connection.Receive(message, kTestBound, true)) {
            case Connection::Next::TimedOut:
                context.err << "error: no verdict from the station service within "
                            << kTestBound.count() << " s\n";
                return std::nullopt;
            case Connection::Next::Broken:
                context.err << "error: the station service stopped during the test ("
                            << connection.broken() << "); the panel was not measured\n";
                return std::nullopt;
            case Connection::Next::Message:
                break;
        }
        // Messages other than a VerdictEvent or an Error, such as State updates, are skipped, and
        // the wait goes on.
        if (const auto* verdict = std::get_if<VerdictEvent>(&message)) {
            return *verdict;
        }
        if (const auto* error = std::get_if<Error>(&message)) {
            context.err << "error: " << error->text << "\n";
            return std::nullopt;
        }
    }
}

// Drives the board in the Drive role and runs the test args.runs times on one connection, then
// prints the counters and the yield. It exits kUnsaved at the first unstored verdict, kNoBoard on
// any failure or any NotMeasured run, kRejected on any NG, and kOk otherwise.
int Test(CliContext& context, const StationArgs& args) {
    // A serial the service would refuse (a control character, too long) is the command line's
    // fault, said before any connection.
    if (std::string frame, why; !EncodeFrame(StartTest{args.serial}, frame, why)) {
        context.err << "error: --serial: " << why << "\n";
        return cli_exit::kUsage;
    }
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Drive)) {
        return cli_exit::kNoBoard;
    }
    bool anyNg = false;
    bool anyUnmeasured = false;
    for (int run = 0; run < args.runs; ++run) {
        // A board still being brought up is worth waiting for, as the operator waits for
        // Start to light up; any other refusal says why at once. What the station logs
        // meanwhile is its own, not the test's: a board up before the connection logged it in
        // the past the welcome brought.
        const auto readyBy = std::chrono::steady_clock::now() + kReadyBound;
        Message message;
        // Polls in 100 ms steps until the board is reported connected, kReadyBound passes, or the
        // connection breaks; a poll that times out just loops. A break is left for the Send below
        // to report.
        while (!connection.state().board.connected && std::chrono::steady_clock::now() < readyBy &&
               connection.Receive(message, std::chrono::milliseconds(100), false) !=
                   Connection::Next::Broken) {
        }
        if (!connection.Send(StartTest{args.serial})) {
            return cli_exit::kNoBoard;
        }
        const std::optional<VerdictEvent> verdict = AwaitVerdict(context, connection);
        if (!verdict) {
            return cli_exit::kNoBoard;
        }
        // An unstored verdict ends the session at once, even when runs remain.
        if (!verdict->stored) {
            context.out << "not recorded: the test's " << VerdictWord(verdict->verdict)
                        << " could be neither stored nor spooled\n";
            return cli_exit::kUnsaved;
        }
        context.out << "verdict: " << VerdictWord(verdict->verdict) << "\n" << std::flush;
        // The next run tries again, as the operator presses Start again.
        anyUnmeasured = anyUnmeasured || verdict->verdict == TestVerdict::NotMeasured;
        anyNg = anyNg || verdict->verdict == TestVerdict::Ng;
    }
    // The counters the last verdict's state carries.
    Message message;
    // Drains messages until 200 ms pass with none, so that the State following the last verdict
    // has updated the counters read below.
    while (connection.Receive(message, std::chrono::milliseconds(200), false) ==
           Connection::Next::Message) {
    }
    const int64_t ok = connection.state().counters.ok;
    const int64_t ng = connection.state().counters.ng;
    // The yield is ok over ok+ng as a percentage with two decimals: ok=3 and ng=1 give 75.00. With
    // nothing counted it prints 0.00 instead of dividing by zero.
    context.out << "ok=" << ok << " ng=" << ng << " yield="
                << FormatFixed(ok + ng == 0
                                   ? 0.0
                                   : 100.0 * static_cast<double>(ok) / static_cast<double>(ok + ng),
                               2)
                << "\n";
    // A NotMeasured run outranks an NG one: a session with both exits kNoBoard.
    if (anyUnmeasured) {
        return cli_exit::kNoBoard;
    }
    return anyNg ? cli_exit::kRejected : cli_exit::kOk;
}

// The answer to the request just sent: ActionDone (true) or the refusal (printed). With
// printLog, the station's log as it comes before it.
bool AwaitAnswer(CliContext& context, Connection& connection, bool printLog = false) {
    Message message;
    for (;;) {
        if (!connection.ReceiveAnswer(message, "answer", printLog)) {
            return false;
        }
        // Any message other than ActionDone, Error or SignInResult, such as State or JudgingInfo,
        // is skipped, and the wait continues.
        if (const auto* done = std::get_if<ActionDone>(&message)) {
            context.out << done->text << "\n";
            return true;
        }
        if (const auto* error = std::get_if<Error>(&message)) {
            context.err << "error: " << error->text << "; nothing changed\n";
            return false;
        }
        if (const auto* signIn = std::get_if<SignInResult>(&message)) {
            if (!signIn->accepted) {
                context.err << "error: " << signIn->text << "; nothing changed\n";
                return false;
            }
            // The sign-in confirmation goes to the error stream, leaving standard output to the
            // action's own answer.
            context.err << "signed in as " << signIn->name << "\n";
            return true;
        }
    }
}

// With --engineer, the engineer's sign-in at the service (the password goes there only).
bool SignInIfAsked(CliContext& context, Connection& connection, const StationArgs& args) {
    // Without --engineer, no password is read, and the request goes out under the connection's own
    // account.
    if (args.engineer.empty()) {
        return true;
    }
    const std::optional<std::string> password =
        ReadSecretLine(std::cin, context.err, "engineer password: ");
    // An unreadable and an empty password both stop the action before anything is sent to the
    // service.
    if (!password || password->empty()) {
        context.err << "error: no password given; nothing changed\n";
        return false;
    }
    // The password is sent only after the terminal read succeeds. The sign-in must be answered and
    // accepted before the caller goes on to send its request.
    return connection.Send(SignIn{args.engineer, *password}) && AwaitAnswer(context, connection);
}

// The file's text for the service, which cannot read the engineer's files.
bool ReadForService(CliContext& context, const std::string& path, size_t maxBytes,
                    std::string& text) {
    // maxBytes caps the read. Each caller passes the limit for its kind of file: configuration,
    // sample or controller program.
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), maxBytes);
    if (!read.ok()) {
        context.err << "error: cannot read " << path << ": " << read.reason << "\n";
        return false;
    }
    text = read.text;
    return true;
}

// Reads the configuration, and optionally a sample with its tolerance, from the engineer's files
// and sends them in one AcceptJudging request. The service answers with ActionDone or a refusal.
int Accept(CliContext& context, const StationArgs& args) {
    const bool withSample = !args.sample.empty();
    const bool standardGiven = !args.method.empty() || !args.minus.empty() || !args.plus.empty();
    // A sample and its tolerance come together. --sample without any of --method/--minus/--plus,
    // or any of those without --sample, is a usage error, and so is a missing --config.
    if (args.config.empty() || withSample != standardGiven) {
        return Usage(context.err);
    }
    AcceptJudging request;
    // Only the file name travels, not its directory; the text itself is read here and sent with
    // it.
    request.configName = Utf8FromPath(PathFromUtf8(args.config).filename());
    if (!ReadForService(context, args.config, kMaxConfigBytes, request.configText)) {
        return cli_exit::kUsage;
    }
    if (withSample) {
        request.sampleName = Utf8FromPath(PathFromUtf8(args.sample).filename());
        request.method = args.method;
        // The limits depend on the method. pct allows 0..100 on both sides; abs allows minus up to
        // 20000 and plus up to UINT32_MAX. For example, "--method pct --minus 150" is a usage
        // error.
        const int64_t maxMinus = args.method == "pct" ? 100 : 20000;
        const int64_t maxPlus = args.method == "pct" ? 100 : UINT32_MAX;
        if ((args.method != "abs" && args.method != "pct") ||
            !ParseCount(args.minus, maxMinus, request.minus) ||
            !ParseCount(args.plus, maxPlus, request.plus)) {
            return Usage(context.err);
        }
        if (!ReadForService(context, args.sample, kMaxSampleBytes, request.sampleText)) {
            return cli_exit::kUsage;
        }
    }
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch)) {
        return cli_exit::kNoBoard;
    }
    // Sign-in, send and answer run in this order, and a failure at any step stops the rest with
    // kRejected. AwaitAnswer has already printed the refusal.
    if (!SignInIfAsked(context, connection, args) || !connection.Send(request) ||
        !AwaitAnswer(context, connection)) {
        return cli_exit::kRejected;
    }
    return cli_exit::kOk;
}

// An engineer's action: the engineer signed in when asked, then request and its answer.
// With printLog the station's log is printed as the action runs (a test, a programming).
int Act(CliContext& context, const StationArgs& args, const Message& request,
        bool printLog = false) {
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch)) {
        return cli_exit::kNoBoard;
    }
    if (!SignInIfAsked(context, connection, args) || !connection.Send(request) ||
        !AwaitAnswer(context, connection, printLog)) {
        return cli_exit::kRejected;
    }
    return cli_exit::kOk;
}

// Samples are named as the service's folder holds them; a path is refused before anything is
// sent, as the service would.
bool PlainSampleNames(CliContext& context, const std::vector<std::string>& names) {
    // For example, "ref.csv" passes, while "", ".", "..", "lot/ref.csv" and "lot\ref.csv" are
    // refused. The first bad name stops the check.
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of("/\\") != std::string::npos) {
            context.err << "error: " << name
                        << " is not a plain file name: samples are named as station samples "
                           "lists them\n";
            return false;
        }
    }
    return true;
}

// Needs exactly one name, a method of abs or pct, and both tolerances within the same limits
// Accept uses; anything else prints the usage. Only then is the name checked as a plain file name.
int UseSampleCommand(CliContext& context, const StationArgs& args) {
    UseSample request;
    request.method = args.method;
    const int64_t maxMinus = args.method == "pct" ? 100 : 20000;
    const int64_t maxPlus = args.method == "pct" ? 100 : UINT32_MAX;
    if (args.names.size() != 1 || (args.method != "abs" && args.method != "pct") ||
        !ParseCount(args.minus, maxMinus, request.minus) ||
        !ParseCount(args.plus, maxPlus, request.plus)) {
        return Usage(context.err);
    }
    request.name = args.names[0];
    if (!PlainSampleNames(context, args.names)) {
        return cli_exit::kUsage;
    }
    return Act(context, args, request);
}

// Takes exactly one file argument, the controller program. --accept-version is passed to the
// service as it stands.
int Program(CliContext& context, const StationArgs& args) {
    if (args.names.size() != 1) {
        return Usage(context.err);
    }
    const std::string& path = args.names[0];
    ProgramController request;
    request.fileName = Utf8FromPath(PathFromUtf8(path).filename());
    request.acceptVersion = args.acceptVersion;
    if (!ReadForService(context, path, kMaxProgramBytes, request.fileText)) {
        return cli_exit::kUsage;
    }
    // printLog is set, so the station's log is printed live while the programming runs.
    return Act(context, args, request, true);
}

// What a query answers, printed as it is; the service reads the records for the operator's
// account.
template <typename Answer>
int Query(CliContext& context, const StationArgs& args, const Message& request, const char* what,
          const std::function<void(const Answer&)>& print) {
    // A failed greeting or send exits kNoBoard. An Error answer exits kUsage, which treats the
    // refusal as a fault in what was asked.
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch) || !connection.Send(request)) {
        return cli_exit::kNoBoard;
    }
    Message message;
    for (;;) {
        if (!connection.ReceiveAnswer(message, what)) {
            return cli_exit::kNoBoard;
        }
        // Messages of other types are skipped until either the expected Answer or an Error
        // arrives.
        if (const auto* answer = std::get_if<Answer>(&message)) {
            print(*answer);
            return cli_exit::kOk;
        }
        if (const auto* error = std::get_if<Error>(&message)) {
            context.err << "error: " << error->text << "\n";
            return cli_exit::kUsage;
        }
    }
}

int Samples(CliContext& context, const StationArgs& args) {
    return Query<SampleList>(context, args, QuerySamples{}, "sample list",
                             [&](const SampleList& list) {
                                 // One line per sample: name, size in bytes and time, separated by
                                 // tabs, so standard output stays machine-readable.
                                 for (const SampleEntry& sample : list.samples) {
                                     context.out << sample.name << "\t" << sample.bytes << "\t"
                                                 << sample.timeUtc << "\n";
                                 }
                                 // When the service holds more samples than it sent, a note goes
                                 // to the error stream, for example "the newest 50 of 120
                                 // samples".
                                 if (list.total > static_cast<int64_t>(list.samples.size())) {
                                     context.err << "the newest " << list.samples.size() << " of "
                                                 << list.total << " samples\n";
                                 }
                             });
}

// The report page, printed once all its parts came in order: never a page cut short.
int Report(CliContext& context, const StationArgs& args) {
    Connection connection(context, args.socket);
    if (!connection.OpenAndGreet(ClientRole::Watch) || !connection.Send(QueryReport{args.since})) {
        return cli_exit::kNoBoard;
    }
    std::string page;
    Message message;
    // next is the part number expected, starting at 1; parts must arrive strictly in order.
    for (int next = 1;;) {
        if (!connection.ReceiveAnswer(message, "report")) {
            return cli_exit::kNoBoard;
        }
        if (const auto* error = std::get_if<Error>(&message)) {
            context.err << "error: " << error->text << "\n";
            return cli_exit::kUsage;
        }
        // Messages that are not report parts, such as State updates, are skipped.
        const auto* part = std::get_if<ReportText>(&message);
        if (!part) {
            continue;
        }
        // A missing, repeated or reordered part ends the command with nothing printed, so a
        // partial page never reaches standard output.
        if (part->part != next) {
            context.err << "error: the station service sent part " << part->part
                        << " of the report where part " << next << " belonged\n";
            return cli_exit::kNoBoard;
        }
        page += part->text;
        // The page is printed when the part just taken is the last one. With parts=3, parts 1, 2
        // and 3 are appended, and the third makes next++ == 3 true.
        if (next++ == part->parts) {
            context.out << page;
            return cli_exit::kOk;
        }
    }
}

}  // namespace

// Parses the words, refuses options the verb does not take, and dispatches to the verb's handler.
// Every refusal, an unknown verb included, prints the usage.
int RunStationCommand(CliContext& context) {
    const std::vector<std::string>& words = context.args;
    StationArgs args;
    if (words.empty() || !ParseArgs(words, args)) {
        return Usage(context.err);
    }
    const std::string& verb = words[0];
    // "--runs 1" is indistinguishable from giving no --runs, so it is accepted where test options
    // are not.
    const bool testOptions = !args.serial.empty() || args.runs != 1;
    const bool acceptOptions = !args.config.empty() || !args.sample.empty() ||
                               !args.method.empty() || !args.minus.empty() || !args.plus.empty();
    const bool named = verb == "average" || verb == "use-sample" || verb == "program";
    // --since is only for summary and report, bare names only for average, use-sample and program,
    // and --accept-version only for program.
    if ((!args.since.empty() && verb != "summary" && verb != "report") ||
        (!args.names.empty() && !named) || (args.acceptVersion && verb != "program")) {
        return Usage(context.err);
    }
    // Every verb below takes --socket; the engineer's actions --engineer too.
    const bool engineerOnly = !testOptions && !acceptOptions;
    const bool queryOnly = engineerOnly && args.engineer.empty();
    if (verb == "status" && !testOptions && !acceptOptions && args.engineer.empty()) {
        return Status(context, args);
    }
    if (verb == "test" && !acceptOptions && args.engineer.empty()) {
        return Test(context, args);
    }
    if (verb == "accept" && !testOptions) {
        return Accept(context, args);
    }
    if (verb == "reset-counters" && engineerOnly) {
        return Act(context, args, ResetCounters{});
    }
    if (verb == "summary" && queryOnly) {
        return Query<SummaryText>(context, args, QuerySummary{args.since}, "summary",
                                  [&](const SummaryText& summary) { context.out << summary.text; });
    }
    if (verb == "report" && queryOnly) {
        return Report(context, args);
    }
    if (verb == "samples" && queryOnly) {
        return Samples(context, args);
    }
    if (verb == "ic-info" && queryOnly) {
        return Query<IcInfo>(context, args, QueryIcInfo{}, "IC information",
                             [&](const IcInfo& info) {
                                 for (const std::string& line : info.lines) {
                                     context.out << line << "\n";
                                 }
                             });
    }
    if (verb == "acquire" && engineerOnly) {
        return Act(context, args, AcquireSample{}, true);
    }
    if (verb == "average" && engineerOnly) {
        // The number of names must lie within the service's bounds for an average, checked before
        // any name is inspected or anything is sent.
        if (args.names.size() < kMinAveragedSamples || args.names.size() > kMaxAveragedSamples) {
            return Usage(context.err);
        }
        if (!PlainSampleNames(context, args.names)) {
            return cli_exit::kUsage;
        }
        return Act(context, args, AverageSamples{args.names});
    }
    // use-sample takes --method, --minus and --plus but neither --config nor --sample; --engineer
    // is allowed.
    if (verb == "use-sample" && !testOptions && args.config.empty() && args.sample.empty()) {
        return UseSampleCommand(context, args);
    }
    if (verb == "program" && engineerOnly) {
        return Program(context, args);
    }
    if (verb == "key" && !testOptions && !acceptOptions && args.engineer.empty() &&
        args.since.empty()) {
        return Key(context, args);
    }
    // Reached by an unknown verb, or by a known verb given an option it does not take.
    return Usage(context.err);
}
