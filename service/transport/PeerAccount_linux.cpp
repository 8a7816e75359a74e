#include "service/transport/PeerAccount.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Account.h"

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
    if (!AccountNameOf(credentials.uid, read.name, error)) {
        return false;
    }
    account = std::move(read);
    return true;
}
