/*
 * Starts a private panelixd training process, waits until it listens, and ends it again, removing
 * its folder. Start first calls Stop, then checks the program, makes the private folder (which
 * sets folder_ and socket_) and spawns the process. It then polls the process's output until the
 * listening text appears, the process ends, or the bound passes. After the folder exists, every
 * failure path calls Stop, so neither a process nor a folder is left behind. ServiceProgramBeside
 * picks which panelixd to run.
 */
#include "service/training/TrainingService.h"

#include <system_error>
#include <thread>

#include "base/Utf8Path.h"

namespace {

// Serves as both the startup poll interval and the pause between folder-removal tries, so removal
// gives up after about 25 × 20 ms = 500 ms.
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr int kRemoveTries = 25;
// A service that ends with its input stores what it holds first; a test under way gives up.
constexpr auto kStopBound = std::chrono::seconds(10);
// What panelixd says once it listens.
constexpr std::string_view kListening = "training service on ";

// The service's own last word ("panelixd: ..."), which says why it ended, before any usage
// text; its last line when it said none.
std::string WhyItEnded(const std::string& text) {
    // said keeps the latest "panelixd: " line and last keeps the latest non-empty line. For
    // "panelixd: no config\nusage: x" the function returns "panelixd: no config".
    std::string said;
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        // Dropping a trailing CR lets CRLF output match the prefix test and keeps the CR out of
        // the error text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            last = line;
            if (line.starts_with("panelixd: ")) {
                said = line;
            }
        }
        // On the final line end equals text.size(), so start moves past the end and the loop
        // stops.
        start = end + 1;
    }
    if (!said.empty()) {
        return said;
    }
    return last.empty() ? "it said nothing" : last;
}

}  // namespace

TrainingService::~TrainingService() {
    Stop();
}

bool TrainingService::Start(const std::filesystem::path& program,
                            const std::filesystem::path& workingFolder,
                            const std::vector<std::string>& words, std::chrono::milliseconds bound,
                            std::string& error) {
    // A second Start ends any earlier service and removes its folder before making new ones.
    Stop();
    if (std::error_code missing; !std::filesystem::is_regular_file(program, missing)) {
        error = "no station service program at " + Utf8FromPath(program);
        return false;
    }
    if (!MakePrivateFolder(error)) {
        return false;
    }
    std::vector<std::string> arguments = {"--training",
                                          "--state",
                                          Utf8FromPath(workingFolder),
                                          "--socket",
                                          Utf8FromPath(socket_),
                                          "--stop-at-end-of-input"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    if (!Spawn(program, arguments, error)) {
        Stop();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::string said = ServiceSaid();
        // The output is checked before Running, so a service that printed the listening text and
        // then ended still counts as started.
        if (said.find(kListening) != std::string::npos) {
            return true;
        }
        if (!Running()) {
            error = "the training service ended: " + WhyItEnded(said);
            Stop();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "the training service did not listen within " + std::to_string(bound.count()) +
                    " ms: " + WhyItEnded(said);
            Stop();
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

void TrainingService::Stop() {
    // The process must be ended before removing the folder, because its files may still be open
    // until then.
    EndProcess(kStopBound);
    if (!folder_.empty()) {
        // An ended process's files may be let go a moment after it ended (seen under wine).
        std::error_code left;
        for (int tries = 0; tries < kRemoveTries; ++tries) {
            std::filesystem::remove_all(folder_, left);
            if (!left) {
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        // folder_ is cleared even when every try failed, so later Stop calls do not retry removal.
        folder_.clear();
    }
    socket_.clear();
}

std::filesystem::path ServiceProgramBeside(const std::filesystem::path& program,
                                           const std::filesystem::path& built) {
#ifdef _WIN32
    const std::filesystem::path beside = program.parent_path() / "panelixd.exe";
#else
    const std::filesystem::path beside = program.parent_path() / "panelixd";
#endif
    std::error_code missing;
    // built is chosen only when the program beside is missing and built is non-empty and exists.
    // Otherwise the missing beside path is returned, and Start reports it.
    if (!std::filesystem::exists(beside, missing) && !built.empty() &&
        std::filesystem::exists(built, missing)) {
        return built;
    }
    return beside;
}
