// Any bytes from a station to panelix-sim, in pieces of any size: the server answers with
// whole 64-byte frames only, closes the connection when the station leaves, and takes the
// next station afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sim/SimServer.h"

namespace {

constexpr size_t kFrame = 64;
constexpr size_t kMaxBytes = 64 * kFrame;

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    Require(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
            "the server took no connection");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

SimServer& Server() {
    static std::ostringstream out;
    static SimServer server(SimOptions{}, out);
    static const bool started = [] {
        std::string error;
        return server.Start("127.0.0.1:0", error);
    }();
    Require(started, "the server did not start");
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = std::min(size, kMaxBytes);
    const int fd = Connect(Server().Port());
    for (size_t at = 0; at < size;) {
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 97);
        if (::send(fd, data + at, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece)) {
            break;  // the server may drop a station whose board fell off
        }
        at += piece;
    }
    ::shutdown(fd, SHUT_WR);
    size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        Require(std::chrono::steady_clock::now() < deadline, "the server did not close");
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received += static_cast<size_t>(got);
    }
    ::close(fd);
    Require(received % kFrame == 0, "an answer that is not whole frames");
    return 0;
}
