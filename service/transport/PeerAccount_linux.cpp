#include "service/transport/PeerAccount.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The user name of uid; empty when the system has no entry for it.
bool UserName(uid_t uid, std::string& name, std::string& error) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    // A larger buffer is asked for only while the entry does not fit, up to a bound.
    for (; size <= 1024 * 1024; size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int failed = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE) {
            continue;
        }
        if (failed != 0) {
            error = "cannot look up the user of uid " + std::to_string(uid) + ": " +
                    std::strerror(failed);
            return false;
        }
        name = found ? found->pw_name : "";
        return true;
    }
    error = "the user entry of uid " + std::to_string(uid) + " is over 1 MiB";
    return false;
}

}  // namespace

bool ReadPeerAccount(int socket, PeerAccount& account, std::string& error) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        error = std::string("cannot read the peer's credentials: ") + std::strerror(errno);
        return false;
    }
    PeerAccount read;
    read.uid = credentials.uid;
    read.gid = credentials.gid;
    read.pid = credentials.pid;
    if (!UserName(credentials.uid, read.name, error)) {
        return false;
    }
    account = std::move(read);
    return true;
}
