#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "base/Account.h"

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

// Opens the lock file, creating it readable by every user. Never follows a link (O_NOFOLLOW,
// and O_EXCL on creation) and never waits for a pipe's writer (O_NONBLOCK). An existing file
// is opened without O_CREAT: in a sticky world-writable folder the kernel refuses O_CREAT on
// another user's file (fs.protected_regular), which would let that user's station run beside
// this one.
int OpenLockFile(const std::string& path) {
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int created =
            open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (created >= 0) {
            // Whatever the umask: every user's station must be able to open it.
            fchmod(created, 0644);
            return created;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// The process holding a flock on the file (device, inode), from /proc/locks; 0 when unknown.
pid_t LockHolder(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, id;
        pid_t pid = 0;
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> id) || kind != "FLOCK") {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            inode == file.st_ino && makedev(major, minor) == file.st_dev) {
            return pid;
        }
    }
    return 0;
}

std::string UserName(uid_t uid) {
    std::string name;
    std::string error;
    return AccountNameOf(uid, name, error) && !name.empty() ? name : "uid " + std::to_string(uid);
}

std::string HolderText(const struct stat& file) {
    const pid_t pid = LockHolder(file);
    struct stat process {};
    if (pid <= 0 || stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) {
        return "测试站已在运行，不能再启动一个";
    }
    const std::string who =
        "（用户 " + UserName(process.st_uid) + "，进程 " + std::to_string(pid) + "）";
    if (process.st_uid != getuid()) {
        return "另一用户的测试站正在运行" + who + "，同一测试板不能由两个测试站使用";
    }
    return "测试站已在运行" + who + "，不能再启动一个";
}

LockOutcome Refused(const std::string& path, const std::string& why) {
    return {LockState::Refused, "无法确认没有其他测试站在运行：锁文件 " + path + " " + why};
}

}  // namespace

LockOutcome SingleInstanceLock::TryAcquire() {
    if (fd_ >= 0) {
        return {LockState::Acquired, {}};
    }
    // Read-only is enough for flock, and lets a station of another user open a lock file it
    // did not create. Close-on-exec, so no child keeps the lock after this process is gone.
    const int fd = OpenLockFile(path_);
    if (fd < 0) {
        return Refused(path_, errno == ELOOP ? "是符号链接"
                                             : std::string("无法打开：") + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Refused(path_, "不是普通文件");
    }
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            return {LockState::HeldElsewhere, HolderText(info)};
        }
        return Refused(path_, std::string("无法加锁：") + std::strerror(error));
    }
    fd_ = fd;
    return {LockState::Acquired, {}};
}

std::string SingleInstanceLock::ForwardName() const {
    // Per user (another user's window is not this one's to raise) and per lock.
    char name[64];
    std::snprintf(name, sizeof name, "panelix-station-%u-%zx", static_cast<unsigned>(getuid()),
                  std::hash<std::string>{}(path_));
    return name;
}

std::string SingleInstanceLockPath(std::string_view name) {
    // One board per machine, whoever is logged in: the folder is the machine's, not the user's.
    const char* folder = std::getenv("PANELIX_LOCK_DIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return base + "/" + std::string(name) + ".lock";
}
