// panelixd: the station service. Under its own account it alone holds the board, the
// station's state and records and the line's credential; the window and panelix-cli are its
// clients. A user's training service runs the same code on the simulated board with the
// user's own folder and socket or pipe.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "link/BoardSource.h"
#include "records/Recorder.h"
#include "roles/AnchorLocation.h"
#include "service/daemon/ServiceHost.h"
#include "service/protocol/Frame.h"
#include "service/setup/StationSettings.h"

// Builds the board's backend first, then refuses leftover words, then starts the service, then
// waits. A bad board source ends with 1, or with usage() in training. Unknown words and startup
// failures also end the run, and nothing is left running. A clean stop returns 0.
int RunService(const StationServiceOptions& options, std::vector<std::string> boardWords,
               const std::function<int()>& usage, const std::function<bool()>& started,
               const std::function<std::string()>& waitForStop) {
    std::string error;
    const std::unique_ptr<HidBackend> backend =
        MakeBoardBackend(options.boardSource, boardWords, error);
    // When no backend is made, error holds the reason printed here, and the service is never
    // built.
    if (!backend) {
        std::cerr << "panelixd: " << error << "\n";
        // In training the board comes from the command line's --sim-... words.
        return options.training ? usage() : 1;
    }
    // A word still in boardWords once the backend is made belongs to nobody, so it is refused with
    // the usage text before the service opens its socket.
    if (!boardWords.empty()) {
        std::cerr << "panelixd: unknown word " << boardWords.front() << "\n";
        return usage();
    }
    RealSleeper sleeper;
    // The service keeps references to backend and sleeper. Both are declared before it, so they
    // are destroyed after it, which keeps the header's rule that they outlive the service.
    StationService service(options, *backend, sleeper);
    if (!service.Start(error)) {
        std::cerr << "panelixd: " << error << "\n";
        return 1;
    }
    // Start has already begun listening and running the station by this point, so a refusal from
    // started() must Stop the service before returning 1.
    if (!started()) {
        service.Stop();
        return 1;
    }
    std::cerr << "panelixd: station " << (options.training ? "training service" : "service")
              << " on " << Utf8FromPath(options.server.socketPath) << ", board "
              << options.boardSource << "\n";
    // Blocks until the caller's stop condition arrives. The returned reason only goes into the
    // stopping line of the log.
    const std::string why = waitForStop();
    std::cerr << "panelixd: stopping (" << why << ")\n";
    // Stopping here ends the connections and the station's thread, and stores a running test's
    // record before the locals are destroyed.
    service.Stop();
    return 0;
}

// Reads the settings file, then runs checkFiles over the state folder, the settings file and the
// default anchor folder. Every problem is printed before refusing. options is filled only when
// both steps pass, so on false it is left as it was.
bool ReadSystemSettings(
    const std::filesystem::path& settingsFile, const std::filesystem::path& state,
    const std::function<std::vector<std::string>(const ServiceLayout&)>& checkFiles,
    StationServiceOptions& options) {
    StationSettings settings;
    std::string error;
    if (!ReadStationSettings(settingsFile, settings, error)) {
        std::cerr << "panelixd: " << error << "\n";
        return false;
    }
    const std::vector<std::string> problems =
        checkFiles({state, settingsFile, DefaultAnchorFolder()});
    for (const std::string& problem : problems) {
        std::cerr << "panelixd: " << problem << "\n";
    }
    if (!problems.empty()) {
        return false;
    }
    options.stateFolder = state;
    options.stationName = settings.stationName;
    options.boardSource = settings.boardSource;
    options.recordsUrl = settings.recordsUrl;
    return true;
}

namespace {

// Reads at most maxBytes of the file at path. name gets only the file's own name, without its
// folder, because the protocol's reader refuses a configName or sampleName holding '/' or '\\'.
bool ReadTraineeFile(const std::string& path, size_t maxBytes, std::string& name,
                     std::string& text) {
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), maxBytes);
    if (!read.ok()) {
        std::cerr << "panelixd: cannot read " << path << ": " << read.reason << "\n";
        return false;
    }
    name = Utf8FromPath(PathFromUtf8(path).filename());
    text = read.text;
    return true;
}

// A number of the command line, whatever its range: the protocol's reader holds it to its own.
bool ParseNumber(const std::string& text, int64_t& value) {
    // from_chars must consume the whole text. For example, "12" gives 12, while "12x", " 12" and
    // "" are refused. A negative such as "-5" parses here and is refused later by EncodeFrame's
    // reader, whose minus range starts at 0.
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

// Takes the training flags out of words and leaves every other word in words, in its order. A
// value flag such as --config that ends the list has no value, so it stays among the leftover
// words instead of being taken.
bool TakeTrainingWords(std::vector<std::string>& words, StationServiceOptions& options,
                       bool& stopAtEndOfInput) {
    std::string config;
    std::string sample;
    std::string method;
    std::string minus;
    std::string plus;
    std::vector<std::string> rest;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // valued is false for the last word. For example, {"--plus"} alone skips every valued
        // branch and lands in rest.
        const bool valued = i + 1 < words.size();
        if (word == "--stop-at-end-of-input") {
            stopAtEndOfInput = true;
        } else if (word == "--transient") {
            options.transient = true;
        } else if (word == "--config" && valued) {
            config = words[++i];
        } else if (word == "--sample" && valued) {
            sample = words[++i];
        } else if (word == "--method" && valued) {
            method = words[++i];
        } else if (word == "--minus" && valued) {
            minus = words[++i];
        } else if (word == "--plus" && valued) {
            plus = words[++i];
        } else if (word == "--records" && valued) {
            options.trainingStore = words[++i];
        } else {
            rest.push_back(word);
        }
    }
    words = std::move(rest);
    // The store is checked before any trainee file is read, so a refused --records path ends the
    // run without touching --config.
    if (const std::string refusal = TrainingStoreRefusal(options.trainingStore); !refusal.empty()) {
        std::cerr << "panelixd: " << refusal << "\n";
        return false;
    }
    const bool standardGiven = !method.empty() || !minus.empty() || !plus.empty();
    // Without --config nothing judges from the start: trainingJudging stays unset. A --sample or a
    // standard given alone is refused, not silently dropped.
    if (config.empty()) {
        if (!sample.empty() || standardGiven) {
            std::cerr << "panelixd: --sample and its standard judge only with --config\n";
            return false;
        }
        return true;
    }
    AcceptJudging files;
    if (!ReadTraineeFile(config, kMaxConfigBytes, files.configName, files.configText)) {
        return false;
    }
    // The method and bounds are copied only when a sample or standard was named. With --config
    // alone, files keeps its defaults and its empty sample, which the reader takes as no sample.
    if (!sample.empty() || standardGiven) {
        files.method = method;
        if ((!minus.empty() && !ParseNumber(minus, files.minus)) ||
            (!plus.empty() && !ParseNumber(plus, files.plus))) {
            std::cerr << "panelixd: --minus and --plus take whole numbers\n";
            return false;
        }
        if (!sample.empty() &&
            !ReadTraineeFile(sample, kMaxSampleBytes, files.sampleName, files.sampleText)) {
            return false;
        }
    }
    // Held to what an engineer's accept-judging is held to, by the same reader.
    if (std::string frame, why; !EncodeFrame(files, frame, why)) {
        std::cerr << "panelixd: " << why << "\n";
        return false;
    }
    options.trainingJudging = std::move(files);
    return true;
}

// fread returns 0 both at end of input and on a read error, so either one calls stop exactly once,
// from this detached thread.
void StopAtEndOfInput(std::function<void()> stop) {
    // Blocked in a read until its starter closes the pipe or ends, killed or not; never
    // joined, as the process ends with it.
    std::thread([stop = std::move(stop)] {
        char ignored[256];
        while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) {
        }
        stop();
    }).detach();
}

// endpoint is spliced into the first line. The options listed are the words TakeTrainingWords
// takes, plus --sim-... for the board.
std::string TrainingUsage(std::string_view endpoint) {
    return "       panelixd --training --state DIR " + std::string(endpoint) +
           " [--config FILE\n"
           "                [--sample FILE --method abs|pct --minus A --plus B]]\n"
           "                [--records PATH] [--transient] [--stop-at-end-of-input]\n"
           "                [--sim-...]\n"
           "         a private service on the simulated board, for training, judging by\n"
           "         FILE from its start; --transient: counters and judging of this run\n"
           "         only, neither restored nor kept; --stop-at-end-of-input: it ends\n"
           "         with its standard input (the window or panelix-cli that started it)\n";
}
