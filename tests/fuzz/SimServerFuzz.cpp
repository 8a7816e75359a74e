// Any bytes from a station to panelix-sim, in pieces of any size: the server answers with
// whole 64-byte frames only, closes the connection when the station leaves, and takes the
// next station afterwards.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "link/Socket.h"
#include "sim/SimServer.h"

namespace {

constexpr size_t kFrame = 64;
// At most 64 frames, 4096 bytes, per input.
constexpr size_t kMaxBytes = 64 * kFrame;

// A connect that would block is given up to 2000 ms on the socket before it is finished. No-delay
// sends small pieces at once.
Socket Connect(uint16_t port) {
    SocketAddress address;
    std::string error;
    Require(ResolveSocketAddress("127.0.0.1", port, false, address, error), "no loopback address");
    int code = 0;
    Socket socket = Socket::Open(address, code);
    Require(socket.Valid(), "no socket");
    SocketStatus status = socket.Connect(address, code);
    if (status == SocketStatus::WouldBlock) {
        SocketWait connected{&socket, false, true};
        WaitSockets({&connected, 1}, nullptr, 2000);
        status = socket.FinishConnect(code);
    }
    Require(status == SocketStatus::Done, "the server took no connection");
    socket.SetNoDelay();
    return socket;
}

// The function-local statics start the server once per process on port 0, so a free port is
// chosen; its output goes to a string stream.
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
    Socket station = Connect(Server().Port());
    for (size_t at = 0; at < size;) {
        // The first byte of each piece sets its length from 1 to 97, e.g. byte 200 gives 200 % 97
        // + 1 = 7.
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 97);
        if (!station.SendAll(data + at, piece, 2000)) {
            break;  // the server may drop a station whose board fell off
        }
        at += piece;
    }
    // Ends the station's side, so the loop below reads until the server closes.
    station.Shutdown(false);
    size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        SocketWait readable{&station, true, false};
        // Checked before each 100 ms wait, so a server that never closes fails after 5 seconds.
        Require(std::chrono::steady_clock::now() < deadline, "the server did not close");
        WaitSockets({&readable, 1}, nullptr, 100);
        if (!readable.readable) {
            continue;
        }
        uint8_t buffer[4096];
        size_t got = 0;
        int error = 0;
        const SocketStatus status = station.Receive(buffer, sizeof buffer, got, error);
        if (status == SocketStatus::Closed || status == SocketStatus::Failed) {
            break;
        }
        received += got;
    }
    // Only whole frames pass, e.g. 128 bytes but not 100.
    Require(received % kFrame == 0, "an answer that is not whole frames");
    return 0;
}
