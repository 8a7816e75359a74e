#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

// Opens the lock file, creating it readable by every user. An existing file is opened without
// O_CREAT: in a sticky world-writable folder the kernel refuses O_CREAT on another user's file
// (fs.protected_regular), which would let that user's station run beside this one.
int OpenLockFile(const std::string& path) {
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int created = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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

}  // namespace

bool SingleInstanceLock::TryAcquire() {
    if (fd_ >= 0) {
        return true;
    }
    // Read-only is enough for flock, and lets a station of another user open a lock file it
    // did not create. Close-on-exec, so no child keeps the lock after this process is gone.
    const int fd = OpenLockFile(path_);
    if (fd < 0) {
        return true;
    }
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool heldElsewhere = errno == EWOULDBLOCK;
        close(fd);
        return !heldElsewhere;
    }
    fd_ = fd;
    return true;
}

std::string SingleInstanceLockPath(std::string_view name) {
    // One board per machine, whoever is logged in: the folder is the machine's, not the user's.
    const char* folder = std::getenv("PANELIX_LOCK_DIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return base + "/" + std::string(name) + ".lock";
}
