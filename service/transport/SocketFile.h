#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The file of a listening local socket. The folder that holds it must be the service's own:
// between the calls below nobody else may put a file there.

// Which file a socket's path named when it was made, so that only that one is removed.
struct SocketFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Readies path for a new listening socket: refuses a path too long for a socket address or
// whose folder is missing; a socket file nobody listens on (a service that died) is removed;
// a socket that answers, or anything but a socket, is refused and left as it is. False with
// the reason, naming the path.
bool ClearSocketPath(const std::filesystem::path& path, std::string& error);

// Gives the socket file just bound at path its mode (e.g. 0660) and says which file it is;
// called before the socket listens, so nobody connects under another mode.
bool SetSocketFileMode(const std::filesystem::path& path, unsigned mode, SocketFileId& id,
                       std::string& error);

// Removes the socket file at path when it is still the one id names (a successor's socket
// stays). Errors are not reported: the service is ending.
void RemoveSocketFile(const std::filesystem::path& path, const SocketFileId& id);
