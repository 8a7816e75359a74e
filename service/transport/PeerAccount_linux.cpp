/*
 * Reads the credentials the kernel recorded for the socket's peer through SO_PEERCRED, looks up
 * the uid's name, and formats the account for messages.
 */
#include "service/transport/PeerAccount.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Account.h"

bool ReadPeerAccount(LocalStream& stream, PeerAccount& account, std::string& error) {
    const int socket = stream.native_handle();
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A short length would leave part of ucred unfilled, so it fails too.
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        error = std::string("cannot read the peer's credentials: ") + std::strerror(errno);
        return false;
    }
    PeerAccount read;
    read.uid = credentials.uid;
    read.gid = credentials.gid;
    read.pid = credentials.pid;
    if (!AccountNameOf(credentials.uid, read.name, error)) {
        return false;
    }
    // account is assigned only after every step has succeeded; on any failure it keeps what it
    // held.
    account = std::move(read);
    return true;
}

std::string DescribeAccount(const PeerAccount& account) {
    const std::string uid = "uid " + std::to_string(account.uid);
    const std::string pid = "pid " + std::to_string(account.pid);
    // Without a name, uid 1000 and pid 4242 give "uid 1000 (pid 4242)".
    return account.name.empty() ? uid + " (" + pid + ")"
                                : account.name + " (" + uid + ", " + pid + ")";
}
