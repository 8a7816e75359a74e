// Any bytes from a board on TCP, in pieces of any size: the station's backend hands on exactly
// the whole 64-byte frames among them, in order, never the start of a frame that does not
// come whole, and reports the board gone once the peer has left.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/Socket.h"
#include "link/TcpBackend.h"

namespace {

constexpr size_t kFrame = TcpBackend::kFrameSize;
// Within one handle's queue, so no frame is dropped for want of a reader.
constexpr size_t kMaxBytes = TcpBackend::kQueueLimit * kFrame;

// A listening socket on a free loopback port, closed at the end of the input.
struct Listener {
    Listener() {
        SocketAddress address;
        std::string error;
        int code = 0;
        Require(ResolveSocketAddress("127.0.0.1", 0, true, address, error), "no loopback address");
        socket = Socket::Open(address, code);
        Require(socket.Valid() && socket.Listen(address, 1, code), "no loopback listener");
        port = SocketAddressPort(socket.LocalAddress());
    }
    Socket socket;
    uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = std::min(size, kMaxBytes);
    Listener listener;
    std::string error;
    std::unique_ptr<TcpBackend> backend =
        TcpBackend::Create("127.0.0.1:" + std::to_string(listener.port), error);
    Require(backend != nullptr, "the backend was not created");
    for (int i = 0; i < 100 && backend->Enumerate().empty(); ++i) {
    }
    SocketWait waiting{&listener.socket, true, false};
    WaitSockets({&waiting, 1}, nullptr, 2000);
    Require(waiting.readable, "the backend did not connect");
    Socket peer;
    SocketAddress from;
    int code = 0;
    Require(listener.socket.Accept(peer, from, code) == SocketStatus::Done,
            "no connection accepted");
    std::vector<HidDeviceInfo> devices;
    for (int i = 0; i < 100 && devices.empty(); ++i) {
        devices = backend->Enumerate();
    }
    Require(!devices.empty(), "a connected board is not listed");
    std::unique_ptr<HidHandle> handle = backend->Open(devices[0].path);
    Require(handle != nullptr, "a connected board does not open");

    peer.SetNoDelay();
    // Pieces as long as their first byte says, so frames arrive split and joined.
    for (size_t at = 0; at < size;) {
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 97);
        Require(peer.SendAll(data + at, piece, 2000), "the peer could not send");
        at += piece;
    }
    // The board's leaving fails the handle at once, so the frames are read before it leaves.
    const size_t whole = size / kFrame * kFrame;
    std::vector<uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::array<uint8_t, 2 * kFrame> buffer{};
    while (received.size() < whole) {
        const int length = handle->Read(buffer.data(), buffer.size(), 50);
        Require(length == 0 || static_cast<size_t>(length) == kFrame, "a report of another size");
        received.insert(received.end(), buffer.begin(), buffer.begin() + length);
        Require(std::chrono::steady_clock::now() < deadline, "whole frames were not handed on");
    }
    Require(std::equal(received.begin(), received.end(), data),
            "the frames handed on differ from the frames sent");
    Require(handle->Read(buffer.data(), buffer.size(), 20) == 0, "a cut-off frame was handed on");
    peer.Shutdown(true);
    peer.Close();
    int length = 0;
    while ((length = handle->Read(buffer.data(), buffer.size(), 50)) == 0) {
        Require(std::chrono::steady_clock::now() < deadline, "the peer's leaving was not seen");
    }
    Require(length < 0, "a report after the peer left");
    handle.reset();
    backend.reset();
    return 0;
}
