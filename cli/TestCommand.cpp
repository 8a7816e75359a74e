// panelix-cli test: the station's whole test sequence against the board, judged by the limits
// of a configuration file or by deviation from a sample; and panelix-cli sample acquire, one
// such test whose node values become a sample file.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "HeadlessStation.h"
#include "base/Format.h"
#include "base/Utf8Path.h"
#include "link/BoardName.h"
#include "records/PostgresRecordStore.h"
#include "records/Recorder.h"
#include "records/TestReason.h"
#include "samples/SampleFiles.h"
#ifdef PANELIX_STATION_SERVICE
#include "judging/Judging.h"
#include "link/BoardSource.h"
#include "service/training/TrainingService.h"
#endif

namespace {

// Opening and bringing up; the bring-up gives up on a silent board after 15 link checks of at
// most 250 ms each.
constexpr auto kReadyTimeout = std::chrono::seconds(6);
constexpr int kMaxRuns = 1000000;

int TestUsage(std::ostream& err) {
    err << "usage: panelix-cli " << kBoardOptionUsage
        << " test --config FILE [--runs N]\n"
           "         [--sample FILE --method abs|pct --minus A --plus B] [--records PATH|URL]\n"
           "         [--serial S]\n"
           "         [--sim-...]\n";
    return cli_exit::kUsage;
}

int AcquireUsage(std::ostream& err) {
    err << "usage: panelix-cli " << kBoardOptionUsage
        << " sample acquire --config CFG --out DIR [--records PATH|URL] [--sim-...]\n";
    return cli_exit::kUsage;
}

struct TestArgs {
    std::string configPath;
    int runs = 1;
    // --sample: judged by deviation from this sample, with the standard of the next three.
    std::string samplePath;
    std::string method;
    std::string minus;
    std::string plus;
    // sample acquire: the folder the test's sample is written into.
    std::string sampleFolder;
    // --records: the store's file or the line's server; empty: the working folder's store.
    std::string records;
    // --serial: the panel's serial number in every record, as the window's serial field.
    std::string serial;
};

bool ParseRuns(const std::string& text, int& runs) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, runs);
    return result.ec == std::errc() && result.ptr == end && runs >= 1 && runs <= kMaxRuns;
}

bool ParseTestArgs(const std::vector<std::string>& words, TestArgs& args) {
    for (size_t i = 0; i < words.size();) {
        std::string value;
        if (TakeValue(words, i, "--config", value)) {
            args.configPath = value;
        } else if (TakeValue(words, i, "--runs", value)) {
            if (!ParseRuns(value, args.runs)) {
                return false;
            }
        } else if (!TakeValue(words, i, "--sample", args.samplePath) &&
                   !TakeValue(words, i, "--records", args.records) &&
                   !TakeValue(words, i, "--serial", args.serial) &&
                   !TakeValue(words, i, "--method", args.method) &&
                   !TakeValue(words, i, "--minus", args.minus) &&
                   !TakeValue(words, i, "--plus", args.plus)) {
            return false;
        }
    }
    const bool standardGiven = !args.method.empty() || !args.minus.empty() || !args.plus.empty();
    return !args.configPath.empty() && standardGiven == !args.samplePath.empty();
}

bool ParseAcquireArgs(const std::vector<std::string>& words, TestArgs& args) {
    for (size_t i = 1; i < words.size();) {
        if (!TakeValue(words, i, "--config", args.configPath) &&
            !TakeValue(words, i, "--out", args.sampleFolder) &&
            !TakeValue(words, i, "--records", args.records)) {
            return false;
        }
    }
    return !args.configPath.empty() && !args.sampleFolder.empty();
}

// How long the command waits at its end for its records to be stored and, with a server,
// sent; whatever is left waits in the working folder's store for the next run.
constexpr auto kRecordsFlushBound = std::chrono::seconds(10);
constexpr auto kUnsavedRetryBound = std::chrono::seconds(3);

// Where a test's records go: the working folder's store, the file --records names, or the
// line's server. Tests on the simulated board train: they go to the training store or a file
// of the trainee's, never to a production store (one named as the station's are,
// "records.db") and never to a line's server. Empty after the refusal on err.
std::optional<RecorderOptions> RecordsOptions(const std::string& records, const std::string& board,
                                              std::ostream& err) {
    const std::string working = Utf8FromPath(std::filesystem::current_path());
    if (IsSimulatedBoard(board)) {
        if (const std::string refusal = TrainingStoreRefusal(records); !refusal.empty()) {
            err << "error: " << refusal << "\n";
            return std::nullopt;
        }
        if (records.empty()) {
            return TrainingRecorderOptions(working, DefaultStationName());
        }
    }
    if (records.empty() || IsServerUrl(records)) {
        return DefaultRecorderOptions(working, DefaultStationName(), records);
    }
    RecorderOptions options = DefaultRecorderOptions(working, DefaultStationName());
    options.databasePath = records;
    options.spoolFolder = Utf8FromPath(PathFromUtf8(records).parent_path() / "spool");
    return options;
}

const char* VerdictText(TestOutcome outcome) {
    switch (outcome) {
        case TestOutcome::Pass:
            return "PASS";
        case TestOutcome::Ng:
            return "NG";
        case TestOutcome::Unmeasured:
            break;
    }
    return "FAILED";
}

// Brings the station up on backend with the configuration of args, judged by its limits or
// by the sample, and runs the tests: every log and verdict into report, then the counters;
// with a sample folder, one test whose sample is written there and its path printed.
int RunTests(CliContext& context, HidBackend& backend, const TestArgs& args, std::ostream& report) {
    TestStandard standard;
    if (!args.samplePath.empty() &&
        !ParseTestStandard(args.method, args.minus, args.plus, standard)) {
        return TestUsage(context.err);
    }

    WarnOfPasswordOnCommandLine(context, args.records);
    const std::optional<RecorderOptions> recordsOptions =
        RecordsOptions(args.records, context.board, context.err);
    if (!recordsOptions) {
        return cli_exit::kUsage;
    }
    // Before the station, whose recorder logs through it until it ends.
    std::mutex logMutex;
    HeadlessStation headless(context, backend);
    Station& station = headless.station;
    Judging judging;
    if (const std::string error =
            ReadJudgingFiles(args.configPath, args.samplePath, standard, judging);
        !error.empty()) {
        context.err << "error: " << error << "\n";
        return cli_exit::kUsage;
    }
    station.serial = args.serial;
    // A production test judges only with what an engineer approved; the simulated board trains.
    station.trainingBoard = IsSimulatedBoard(context.board);
    station.LoadRoles();
    station.judging.LoadApproval();
    // Through the station's one door, as the window's paths: what it refuses never judges.
    if (!station.judging.Accept(judging, JudgingKeeper::AcceptMode::CheckedAgainstApproval)) {
        headless.PrintLog(context.err);
        context.err << "error: " << args.configPath << " cannot judge panels\n";
        return cli_exit::kRejected;
    }
    if (std::string why; !station.judging.Approved(why)) {
        context.err << "error: " << why << "\n";
        return cli_exit::kRejected;
    }

    // Not a single bring-up: a board that fails one is searched for and brought up again, as
    // the window keeps doing until the operator can press Start.
    if (!headless.WaitUntilReady(kReadyTimeout)) {
        return headless.Fail("no board");
    }
    station.StartRecorder(*recordsOptions, [&](const std::string& line) {
        const std::lock_guard lock(logMutex);
        context.err << line << "\n";
    });
    Recorder& recorder = *station.recorder;

    bool anyNg = false;
    bool anyUnmeasured = false;
    for (int run = 0; run < args.runs; ++run) {
        // What the window would handle between two presses of Start: device events, due
        // timers, and a bring-up after the board came back.
        headless.RunPending();
        headless.WaitUntilReady(kReadyTimeout);
        // The station stores the test's record before the test ends, so a run killed at any
        // verdict line still has that test on record.
        const TestOutcome outcome = station.RunTest();
        headless.PrintLog(report);
        // A verdict is announced only once its record is on disk: one that memory alone
        // holds would be lost with the process.
        if (recorder.UnsavedCount() > 0) {
            report << "not recorded: the test's " << VerdictText(outcome)
                   << " could be neither stored nor spooled\n"
                   << std::flush;
            break;
        }
        // Flushed, so a watcher (or a killed run) sees every finished test.
        report << "verdict: " << VerdictText(outcome) << "\n" << std::flush;
        anyNg = anyNg || outcome == TestOutcome::Ng;
        anyUnmeasured = anyUnmeasured || outcome == TestOutcome::Unmeasured;
    }
    // Records only memory holds get one more try at the store, not the whole bound.
    const bool flushed =
        recorder.Flush(recorder.UnsavedCount() > 0 ? kUnsavedRetryBound : kRecordsFlushBound);
    const std::vector<std::string> unsaved = recorder.UnsavedIds();
    if (!unsaved.empty()) {
        context.err << "records: " << unsaved.size()
                    << " records could be neither stored nor spooled and are lost:";
        for (const std::string& id : unsaved) {
            context.err << " " << id;
        }
        context.err << "\n";
    } else if (!flushed) {
        context.err << "records: not all records are stored or sent yet; they wait in "
                    << recorder.options().databasePath << " and " << recorder.options().spoolFolder
                    << "\n";
    }
    const TestCounters& counters = station.counters;
    report << "ok=" << counters.okCount << " ng=" << counters.ngCount
           << " yield=" << FormatFixed(counters.yieldPercent, 2) << "\n";
    if (!unsaved.empty()) {
        return cli_exit::kUnsaved;
    }
    if (anyUnmeasured) {
        return cli_exit::kNoBoard;
    }
    if (!args.sampleFolder.empty()) {
        const SampleFileResult result = station.WriteCurrentSample(args.sampleFolder);
        if (!result.ok) {
            context.err << "error: " << result.message << "\n";
            return cli_exit::kUsage;
        }
        context.out << station.sampleRecord.path << "\n";
        return cli_exit::kOk;
    }
    return anyNg ? cli_exit::kRejected : cli_exit::kOk;
}

}  // namespace

bool TakeValue(const std::vector<std::string>& words, size_t& i, std::string_view name,
               std::string& value) {
    const std::string_view word = words[i];
    if (word == name && i + 1 < words.size()) {
        value = words[i + 1];
        i += 2;
        return true;
    }
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
        value = std::string(word.substr(name.size() + 1));
        ++i;
        return true;
    }
    return false;
}

#ifdef PANELIX_STATION_SERVICE
// Bounds a training service's start: under sanitizers or an emulator it takes seconds.
constexpr auto kTrainingStartBound = std::chrono::seconds(30);

// Tests on the simulated board go through a private station service, as a station's go through
// its system service: the same code judges and records them. Its counters and judging are this
// run's; its store and key are the working folder's training ones, or the store --records names.
int RunTrainingTests(CliContext& context) {
    // The test's own options, and the simulated board's words for the service.
    std::vector<std::string> testWords;
    std::vector<std::string> boardWords;
    const std::vector<std::string>& words = context.args;
    for (size_t i = 0; i < words.size();) {
        std::string value;
        const size_t at = i;
        bool taken = false;
        for (const std::string_view name : {"--config", "--runs", "--sample", "--records",
                                            "--serial", "--method", "--minus", "--plus"}) {
            taken = taken || TakeValue(words, i, name, value);
        }
        std::vector<std::string>& into = taken ? testWords : boardWords;
        into.insert(into.end(), words.begin() + static_cast<std::ptrdiff_t>(at),
                    words.begin() + static_cast<std::ptrdiff_t>(taken ? i : ++i));
    }
    std::vector<std::string> unknown = boardWords;
    std::string error;
    if (!MakeBoardBackend(kSimulatedBoard, unknown, error)) {
        context.err << "error: " << error << "\n";
        return cli_exit::kUsage;
    }
    TestArgs args;
    TestStandard standard;
    if (!unknown.empty() || !ParseTestArgs(testWords, args) ||
        (!args.samplePath.empty() &&
         !ParseTestStandard(args.method, args.minus, args.plus, standard))) {
        return TestUsage(context.err);
    }
    if (const std::string refusal = TrainingStoreRefusal(args.records); !refusal.empty()) {
        context.err << "error: " << refusal << "\n";
        return cli_exit::kUsage;
    }
    // Said here as the engineer wrote the paths; the service meets the same checks.
    Judging judging;
    if (const std::string refused =
            ReadJudgingFiles(args.configPath, args.samplePath, standard, judging);
        !refused.empty()) {
        context.err << "error: " << refused << "\n";
        return cli_exit::kUsage;
    }
    if (const std::string refused = JudgingRefusal(judging); !refused.empty()) {
        context.err << refused << "\nerror: " << args.configPath << " cannot judge panels\n";
        return cli_exit::kRejected;
    }

    std::vector<std::string> serviceWords = {"--transient", "--config", args.configPath};
    if (!args.samplePath.empty()) {
        serviceWords.insert(serviceWords.end(),
                            {"--sample", args.samplePath, "--method", args.method, "--minus",
                             args.minus, "--plus", args.plus});
    }
    if (!args.records.empty()) {
        serviceWords.insert(serviceWords.end(), {"--records", args.records});
    }
    serviceWords.insert(serviceWords.end(), boardWords.begin(), boardWords.end());
    std::error_code noFolder;
    const std::filesystem::path folder = std::filesystem::current_path(noFolder);
    if (noFolder) {
        context.err << "error: cannot tell the working folder: " << noFolder.message() << "\n";
        return cli_exit::kUsage;
    }
    TrainingService service;
    if (!service.Start(TrainingServiceProgram(), folder, serviceWords, kTrainingStartBound,
                       error)) {
        context.err << "error: " << error << "\n";
        return cli_exit::kNoBoard;
    }
    CliContext station = context;
    station.args = {"test", "--runs", std::to_string(args.runs), "--socket",
                    Utf8FromPath(service.Socket())};
    if (!args.serial.empty()) {
        station.args.insert(station.args.end(), {"--serial", args.serial});
    }
    return RunStationCommand(station);
}
#endif

int RunTestCommand(CliContext& context) {
#ifdef PANELIX_STATION_SERVICE
    if (IsSimulatedBoard(context.board)) {
        return RunTrainingTests(context);
    }
#endif
    std::vector<std::string> words = context.args;
    int refusal = cli_exit::kOk;
    const std::unique_ptr<HidBackend> backend = ChooseBoard(context, words, refusal);
    if (!backend) {
        return refusal;
    }
    TestArgs args;
    if (!ParseTestArgs(words, args)) {
        return TestUsage(context.err);
    }
    return RunTests(context, *backend, args, context.out);
}

int RunSampleAcquire(CliContext& context) {
    std::vector<std::string> words = context.args;
    int refusal = cli_exit::kOk;
    const std::unique_ptr<HidBackend> backend = ChooseBoard(context, words, refusal);
    if (!backend) {
        return refusal;
    }
    TestArgs args;
    if (!ParseAcquireArgs(words, args)) {
        return AcquireUsage(context.err);
    }
    std::error_code folderError;
    std::filesystem::create_directories(PathFromUtf8(args.sampleFolder), folderError);
    if (folderError) {
        context.err << "error: cannot create " << args.sampleFolder << ": " << folderError.message()
                    << "\n";
        return cli_exit::kUsage;
    }
    // The path is the command's answer; the test's log and verdict go with the messages.
    return RunTests(context, *backend, args, context.err);
}
