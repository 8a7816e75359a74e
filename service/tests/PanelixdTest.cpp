// panelixd as a process: a training service starts on its socket, serves, and ends cleanly
// on SIGTERM; what it cannot run with, it refuses with its exit code and a reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/transport/ServiceClient.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// For what must happen; a test waits this long only when it fails.
constexpr auto kBound = 20s;

// A panelixd process with its standard error in a file; killed at the end if still running.
class Daemon {
public:
    Daemon(const std::vector<std::string>& words, const fs::path& errorFile) {
        std::vector<std::string> all{PANELIXD};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& word : all) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int failed = posix_spawn(&pid_, PANELIXD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(failed, 0) << "cannot start " << PANELIXD;
        if (failed != 0) {
            pid_ = 0;
        }
    }
    ~Daemon() {
        if (pid_ != 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    void Signal(int signal) const { kill(pid_, signal); }

    // The exit code once the process ended within kBound; nullopt when it is still running
    // or ended by a signal.
    std::optional<int> Exit() {
        const auto deadline = Clock::now() + kBound;
        while (pid_ != 0 && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                if (!WIFEXITED(status)) {
                    ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
                    return std::nullopt;
                }
                return WEXITSTATUS(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "still running after the bound";
        return std::nullopt;
    }

private:
    pid_t pid_ = 0;
};

TEST(Panelixd, TrainingServiceServesAndEndsCleanlyOnSigterm) {
    TempFolder folder;
    const fs::path socket = folder.path() / "station.sock";
    Daemon daemon({"--training", "--state", (folder.path() / "state").string(), "--socket",
                   socket.string(), "--sim-seed", "7"},
                  folder.path() / "stderr");

    ServiceClient client;
    Welcome welcome;
    std::string error;
    const auto deadline = Clock::now() + kBound;
    bool greeted = false;
    while (!greeted && Clock::now() < deadline) {
        greeted = client.Greet(socket, Hello{kProtocolVersion, "test", ClientRole::Drive}, welcome,
                               1s, error);
        if (!greeted) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(greeted) << error << "\n" << ReadBytes(folder.path() / "stderr");
    EXPECT_EQ(welcome.role, ClientRole::Drive);
    EXPECT_EQ(welcome.account.uid, getuid());
    // The station's past log comes first, then its state.
    Message message;
    do {
        ASSERT_EQ(client.Receive(message, kBound, error), ServiceClient::Received::Message)
            << error;
    } while (std::holds_alternative<LogLine>(message));
    ASSERT_TRUE(std::holds_alternative<State>(message)) << MessageType(message);
    EXPECT_TRUE(std::get<State>(message).training);
    EXPECT_EQ(std::get<State>(message).board.source, "sim");

    // With a client connected, as a station is when systemd stops it.
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Exit(), 0) << ReadBytes(folder.path() / "stderr");
    EXPECT_FALSE(fs::exists(socket));
}

TEST(Panelixd, WrongWordsAreAUsageError) {
    TempFolder folder;
    const std::string state = (folder.path() / "state").string();
    const std::string socket = (folder.path() / "station.sock").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--training"},
        {"--training", "--state", state},
        {"--training", "--socket", socket},
        {"--system", "--training", "--state", state, "--socket", socket},
        {"--system", "--state", state, "--sim-node", "5,2=100"},
        {"--training", "--state", state, "--socket", socket, "--operators", "staff"},
        {"--training", "--state", state, "--socket", socket, "--verbose"},
        {"--training", "--state", state, "--socket", socket, "--sim-node", "5,2"},
        {"--training", "--state", state, "--socket"},
    };
    for (const auto& words : cases) {
        std::string line;
        for (const std::string& word : words) {
            line += word + " ";
        }
        SCOPED_TRACE(line);
        Daemon daemon(words, folder.path() / "stderr");
        EXPECT_EQ(daemon.Exit(), 2);
        EXPECT_NE(ReadBytes(folder.path() / "stderr").find("usage: panelixd"), std::string::npos)
            << ReadBytes(folder.path() / "stderr");
        EXPECT_FALSE(fs::exists(socket));
    }
}

// Whatever this machine holds of a station's setup, the tests' account is not the service's:
// the system service refuses to run, naming what it found wrong.
TEST(Panelixd, SystemServiceRefusesNamingAFile) {
    TempFolder folder;
    Daemon daemon({"--system"}, folder.path() / "stderr");
    const std::optional<int> exit = daemon.Exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 1);
    const std::string said = ReadBytes(folder.path() / "stderr");
    EXPECT_TRUE(said.find("/etc/panelix") != std::string::npos ||
                said.find("/var/lib/panelix") != std::string::npos ||
                said.find("/run/panelix") != std::string::npos)
        << said;
}

}  // namespace
