// Linux: the service is a child process whose standard input is a pipe this process holds; the
// pipe closes when this process ends, killed or not, so the service never outlives its trainee.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/SystemError.h"
#include "base/Utf8Path.h"
#include "service/training/TrainingService.h"

extern char** environ;

bool TrainingService::MakePrivateFolder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path parent = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    if (std::error_code missing; !std::filesystem::is_directory(parent, missing)) {
        parent = "/tmp";
    }
    // mkdtemp makes it 0700: the socket within is this user's alone.
    std::string pattern = (parent / "panelix-training-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for the training service in " + parent.string() + ": " +
                SystemErrorText(errno);
        return false;
    }
    folder_ = pattern;
    socket_ = folder_ / "station.sock";
    return true;
}

bool TrainingService::Spawn(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments, std::string& error) {
    // Without a name: the service's folder holds only its socket, which the service removes
    // with the folder as it ends, even when its starter was killed before it could.
    output_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (output_ < 0) {
        error = "cannot make a file for the training service's output in " + folder_.string() +
                ": " + SystemErrorText(errno);
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = "cannot make a pipe for the training service: " + SystemErrorText(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_, STDERR_FILENO);
    // Its own process group: a Ctrl-C at the trainee's terminal stops the trainee, whose end
    // of the pipe then stops the service after it has stored what it holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> words = arguments;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[0]);
    if (spawned != 0) {
        close(ends[1]);
        error = "cannot start " + program.string() + ": " + SystemErrorText(spawned);
        return false;
    }
    pid_ = pid;
    input_ = ends[1];
    return true;
}

std::string TrainingService::ServiceSaid() {
    std::string said(64 * 1024, '\0');
    const ssize_t read = output_ < 0 ? -1 : pread(output_, said.data(), said.size(), 0);
    said.resize(read > 0 ? static_cast<size_t>(read) : 0);
    return said;
}

bool TrainingService::Running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void TrainingService::EndProcess(std::chrono::milliseconds bound) {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ >= 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
}

std::filesystem::path ThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}
