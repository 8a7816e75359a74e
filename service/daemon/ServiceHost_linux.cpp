// panelixd on Linux: the system service (--system) under its own account, with root's
// settings and a socket for the operators' group, stopped by a signal; or a user's training
// service (--training) on a private socket.
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf8Path.h"
#include "link/BoardName.h"
#include "service/daemon/ServiceHost.h"
#include "service/setup/ServiceFiles.h"

namespace {

constexpr const char* kStateFolder = "/var/lib/panelix";
constexpr const char* kSocket = "/run/panelix/station.sock";
// Whose accounts may connect to the system service's socket.
constexpr const char* kOperatorsGroup = "panelix-operators";

int Usage() {
    std::cerr << "usage: panelixd --system [--settings FILE] [--state DIR] [--socket PATH]\n"
                 "                         [--operators GROUP]\n"
                 "         the station's service, under its own account: settings in "
              << SystemSettingsFile().string() << ",\n         state in " << kStateFolder
              << ", socket " << kSocket << " for the group " << kOperatorsGroup
              << "\n"
                 "         unless the options name others; each is checked as these are\n"
              << TrainingUsage("--socket PATH");
    return 2;
}

struct Arguments {
    bool system = false;
    bool training = false;
    std::string state;
    std::string socket;
    std::string settings;
    std::string operators;
    std::vector<std::string> boardWords;  // --sim-... for the simulated board, and the rest
};

bool ParseArguments(const std::vector<std::string>& words, Arguments& args) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--system") {
            args.system = true;
        } else if (word == "--training") {
            args.training = true;
        } else if (word == "--state" && i + 1 < words.size()) {
            args.state = words[++i];
        } else if (word == "--socket" && i + 1 < words.size()) {
            args.socket = words[++i];
        } else if (word == "--settings" && i + 1 < words.size()) {
            args.settings = words[++i];
        } else if (word == "--operators" && i + 1 < words.size()) {
            args.operators = words[++i];
        } else {
            // The simulated board's own options; what it does not take is refused below.
            args.boardWords.push_back(word);
        }
    }
    if (args.system == args.training) {
        return false;
    }
    if (args.system) {
        // The system service's board is root's settings' choice, never a word of its own.
        return args.boardWords.empty();
    }
    return !args.state.empty() && !args.socket.empty() && args.settings.empty() &&
           args.operators.empty();
}

// The system service's options from its settings and files, checked.
bool SystemOptions(const Arguments& args, StationServiceOptions& options) {
    const std::filesystem::path state = args.state.empty() ? kStateFolder : args.state;
    const std::filesystem::path settingsFile =
        args.settings.empty() ? SystemSettingsFile() : std::filesystem::path(args.settings);
    const auto checkFiles = [](const ServiceLayout& layout) {
        return CheckServiceFiles(layout, geteuid(), getegid());
    };
    if (!ReadSystemSettings(settingsFile, state, checkFiles, options)) {
        return false;
    }
    options.server.socketPath = args.socket.empty() ? kSocket : args.socket;
    options.server.socketMode = 0660;
    return true;
}

// The socket and its folder go to the operators' group: their accounts connect, no one
// else's. systemd makes the folder the service's own at every start.
bool GiveSocketToOperators(const std::filesystem::path& socket, const std::string& group) {
    const struct group* operators = getgrnam(group.c_str());
    if (operators == nullptr) {
        std::cerr << "panelixd: no group " << group << " (scripts/install-station)\n";
        return false;
    }
    for (const std::filesystem::path& path : {socket.parent_path(), socket}) {
        if (chown(path.c_str(), static_cast<uid_t>(-1), operators->gr_gid) != 0) {
            std::cerr << "panelixd: cannot give " << path.string() << " to group " << group << ": "
                      << std::strerror(errno) << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts (the simulated board has one): every thread inherits the mask,
    // so a stop signal waits for sigwait below instead of killing the process on a thread
    // that does not block it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> words(argv + 1, argv + argc);
    Arguments args;
    if (!ParseArguments(words, args)) {
        return Usage();
    }
    StationServiceOptions options;
    options.server.service = "panelixd 1";
    bool stopAtEndOfInput = false;
    if (args.system) {
        if (!SystemOptions(args, options)) {
            return 1;
        }
    } else {
        options.training = true;
        options.boardSource = std::string(kSimulatedBoard);
        options.stateFolder = PathFromUtf8(args.state);
        options.server.socketPath = PathFromUtf8(args.socket);
        options.server.socketMode = 0600;
        if (!TakeTrainingWords(args.boardWords, options, stopAtEndOfInput)) {
            return 2;
        }
        if (stopAtEndOfInput) {
            StopAtEndOfInput([] { kill(getpid(), SIGHUP); });
        }
    }
    const int code = RunService(
        options, args.boardWords, Usage,
        [&] {
            return !args.system ||
                   GiveSocketToOperators(options.server.socketPath,
                                         args.operators.empty() ? kOperatorsGroup : args.operators);
        },
        [&] {
            int received = 0;
            sigwait(&stopSignals, &received);
            return std::string(strsignal(received));
        });
    if (stopAtEndOfInput) {
        // The private folder its starter made for the socket, left empty: a starter killed
        // before it could remove the folder leaves nothing behind.
        std::error_code notEmpty;
        std::filesystem::remove(options.server.socketPath.parent_path(), notEmpty);
    }
    return code;
}
