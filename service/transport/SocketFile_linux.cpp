/*
 * Manages the life of a listening socket's file on Linux. ClearSocketPath checks that the path
 * fits a sockaddr_un and that its folder exists, then removes an existing socket file only when a
 * probe connect finds nobody listening on it. SetSocketFileMode sets the mode and records the
 * file's device and inode. RemoveSocketFile unlinks the path only when it still names that same
 * file.
 */
#include "service/transport/SocketFile.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Every error names the path, as "socket <path>: <what>".
std::string Why(const std::filesystem::path& path, const std::string& what) {
    return "socket " + path.string() + ": " + what;
}

// Whether something accepts connections on the socket file at path; an empty string, or why
// it cannot be removed. A connect to a local socket is decided at once (non-blocking: a full
// backlog counts as listening, and so does a socket this account may not connect to).
std::string ListenerOn(const std::filesystem::path& path) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return std::string("cannot probe it: ") + std::strerror(errno);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int failure = errno;
    close(probe);
    // A connect that succeeds, or one that would block on a full backlog, means a live listener.
    if (connected == 0 || failure == EAGAIN) {
        return "another process listens on it";
    }
    // Only a refused connect (no listener) or a file that vanished counts as free; any other error
    // leaves the file in place.
    if (failure != ECONNREFUSED && failure != ENOENT) {
        return std::string("cannot tell whether another process listens on it: ") +
               std::strerror(failure);
    }
    return {};
}

}  // namespace

bool ClearSocketPath(const std::filesystem::path& path, std::string& error) {
    // sun_path needs room for its terminating zero, so with the usual 108-byte field the path may
    // hold at most 107 bytes.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        error = Why(path, "the path is longer than " +
                              std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
        return false;
    }
    // A bare file name is checked against the working folder.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = Why(path, "its folder " + folder.string() + " is missing");
        return false;
    }
    // lstat does not follow a symbolic link, so a link at the path is refused below as not a
    // socket. A missing file leaves nothing to clear.
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = Why(path, std::strerror(errno));
        return false;
    }
    if (!S_ISSOCK(status.st_mode)) {
        error = Why(path, "a file that is not a socket is in the way");
        return false;
    }
    if (const std::string listener = ListenerOn(path); !listener.empty()) {
        error = Why(path, listener);
        return false;
    }
    // A file that vanished between the probe and the unlink is not an error.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = Why(path, std::string("cannot remove the stale socket: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool SetSocketFileMode(const std::filesystem::path& path, unsigned mode, SocketFileId& id,
                       std::string& error) {
    struct stat status {};
    // The lstat after chmod records the identity of the very file whose mode was set.
    if (chmod(path.c_str(), mode) != 0 || lstat(path.c_str(), &status) != 0) {
        error = Why(path, std::string("cannot set its mode: ") + std::strerror(errno));
        return false;
    }
    id.device = status.st_dev;
    id.inode = status.st_ino;
    return true;
}

void RemoveSocketFile(const std::filesystem::path& path, const SocketFileId& id) {
    struct stat status {};
    // Matching device and inode leaves a successor's socket at the same path untouched.
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
        status.st_dev == id.device && status.st_ino == id.inode) {
        unlink(path.c_str());
    }
}
