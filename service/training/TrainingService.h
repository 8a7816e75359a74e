#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Utf8Path.h"

// A trainee's station: panelixd --training started as a private process of this user, in the
// trainee's working folder, on a socket (a pipe on Windows) only this user may open, and ended
// with its starter. The window and panelix-cli train through it as production goes through the
// system's service: the same service code judges, keeps the training store and says why a test
// cannot start.
class TrainingService {
public:
    TrainingService() = default;
    // Stop().
    ~TrainingService();
    TrainingService(const TrainingService&) = delete;
    TrainingService& operator=(const TrainingService&) = delete;

    // Starts program (panelixd) with --training, the working folder as its state and words
    // after them (--config, --records, --sim-...), and waits until it listens, at most bound.
    // False with the reason, its own last line among it, when it cannot be started, ends or
    // does not listen in time; nothing is left running then.
    bool Start(const std::filesystem::path& program, const std::filesystem::path& workingFolder,
               const std::vector<std::string>& words, std::chrono::milliseconds bound,
               std::string& error);

    // Where the service listens once started.
    const std::filesystem::path& Socket() const { return socket_; }

    // Ends the service (it stops when its standard input closes, and is killed when it has not
    // within a few seconds) and removes its private folder. Idempotent.
    void Stop();

private:
    // The platform's part: the process started with its input from a pipe this end holds and
    // its output into a file of the private folder's (on Linux one without a name, so that the
    // folder holds only the socket); false with the reason.
    bool Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::string& error);
    // What the process wrote so far, at most 64 KiB.
    std::string ServiceSaid();
    // Whether the process still runs.
    bool Running();
    // Closes the process's input, waits at most bound for it to end, then kills it.
    void EndProcess(std::chrono::milliseconds bound);
    // A new folder only this user can enter, for the socket and the service's log; false with
    // the reason.
    bool MakePrivateFolder(std::string& error);

    std::filesystem::path folder_;
    std::filesystem::path socket_;
#ifdef _WIN32
    void* process_ = nullptr;
    void* input_ = nullptr;
#else
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
#endif
};

// The panelixd a program at program starts: the one beside it, as installed; in a build tree,
// built, where the build made it.
std::filesystem::path ServiceProgramBeside(const std::filesystem::path& program,
                                           const std::filesystem::path& built);

// The path of this process's program; empty when the system cannot say.
std::filesystem::path ThisProgram();

// The panelixd this program trains with. PANELIX_BUILT_SERVICE, defined on the program that
// includes this, is the one its build made; the tests' copies of the programs start only the
// tests' own, which reads the tests' anchor, never the machine's.
#ifdef PANELIX_BUILT_SERVICE
inline std::filesystem::path TrainingServiceProgram() {
#ifdef PANELIX_TEST_STATION_SETTINGS
    return PathFromUtf8(PANELIX_BUILT_SERVICE);
#else
    return ServiceProgramBeside(ThisProgram(), PathFromUtf8(PANELIX_BUILT_SERVICE));
#endif
}
#endif
